// Long loops of the extension, run in chunks: on several threads with the GIL
// released, and interruptible from Python (Ctrl-C) between chunks.
//
// chunk_run(n, chunk).run(threads, work) calls work(begin, end, scratch) for
// consecutive ranges of at most `chunk` points covering [0, n), each range
// once, on up to `threads` threads (never more than there are chunks). Ranges
// are claimed in increasing order from a shared counter, so which thread
// computes a point never changes its value. `scratch` is a buffer of
// 2 * `chunk` doubles owned by the calling thread, for a kernel that needs one
// (scalars broadcast over a whole chunk); chunk_run(n, chunk, 0) gives none
// (null), for a kernel that needs none and a call of a few points that should
// not pay for one.
//
// The calling thread computes chunks too. Between its chunks it takes the GIL
// back and lets Python run its signal handlers (PyErr_CheckSignals): when one
// raises, as Ctrl-C's does, no further chunk is started, every helper is
// joined, and the exception is thrown as py::error_already_set. Helpers never
// touch Python objects.
//
// A kernel that refuses points reports them with refuse(index); first_refused()
// is then the smallest index reported (n when none was). With stop_at_first
// (run's third argument), chunks that begin after a refused point are left
// out: chunks are claimed in order, so every chunk before it has been claimed
// and is computed, and the smallest index is the same on any thread count.
#ifndef TARVOLIN_PYTHON_CHUNKS_H
#define TARVOLIN_PYTHON_CHUNKS_H

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <atomic>
#include <cstddef>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvolin {
namespace python {

// A numpy array may be contiguous and float64 and still start off an 8-byte
// boundary (np.frombuffer with an offset): reading it as doubles is undefined,
// so such an array is refused, naming it (the package copies it first).
inline void require_aligned(const pybind11::array& a, const char* name) {
    if (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0) {
        throw pybind11::value_error(std::string(name) + " is not aligned to 8 bytes");
    }
}

// Far more threads than any machine has cores: a request beyond it is capped.
constexpr unsigned most_threads = 1024;

class chunk_run {
public:
    chunk_run(size_t n, size_t chunk) : chunk_run(n, chunk, 2 * chunk) {}
    chunk_run(size_t n, size_t chunk, size_t scratch) : n_(n), chunk_(chunk), scratch_(scratch) {}

    void refuse(size_t index) {
        size_t seen = first_refused_.load(std::memory_order_relaxed);
        while (index < seen && !first_refused_.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
        }
    }
    size_t first_refused() const { return std::min(n_, first_refused_.load(std::memory_order_relaxed)); }

    template <class Work>
    void run(unsigned threads, Work& work, bool stop_at_first = false) {
        stop_at_first_ = stop_at_first;
        const size_t chunks = n_ == 0 ? 0 : (n_ - 1) / chunk_ + 1;
        const unsigned wanted = std::max(1u, std::min(threads, most_threads));
        const size_t helpers = chunks == 0 ? 0 : std::min<size_t>(wanted, chunks) - 1;
        std::vector<double> scratch(scratch_);  // the calling thread's; a MemoryError here is Python's
        std::vector<std::thread> pool;
        pool.reserve(helpers);  // so that starting a thread throws nothing but system_error
        bool interrupted = false;
        {
            pybind11::gil_scoped_release unlocked;
            for (size_t h = 0; h < helpers; h++) {
                try {
                    pool.emplace_back([this, &work] { help(work); });
                } catch (const std::system_error&) {
                    break;  // no more threads to be had: the others do the work
                }
            }
        }
        for (;;) {
            bool more;
            {
                pybind11::gil_scoped_release unlocked;
                more = next_chunk(work, scratch.data());
            }
            if (!more) break;
            if (PyErr_CheckSignals() != 0) {
                interrupted = true;
                abandon_.store(true, std::memory_order_relaxed);
                break;
            }
        }
        {
            pybind11::gil_scoped_release unlocked;
            for (std::thread& t : pool) t.join();
        }
        if (interrupted) throw pybind11::error_already_set();
    }

private:
    template <class Work>
    void help(Work& work) {
        std::vector<double> scratch;
        try {
            scratch.resize(scratch_);
        } catch (const std::bad_alloc&) {
            return;  // the calling thread, which has its buffer, does the work
        }
        while (next_chunk(work, scratch.data())) {
        }
    }

    // Claims and computes the next chunk; false when none is left to do.
    template <class Work>
    bool next_chunk(Work& work, double* scratch) {
        if (abandon_.load(std::memory_order_relaxed)) return false;
        const size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (begin >= n_ || (stop_at_first_ && begin > first_refused_.load(std::memory_order_relaxed))) return false;
        work(begin, std::min(n_, begin + chunk_), scratch);
        return true;
    }

    const size_t n_, chunk_, scratch_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> first_refused_{std::numeric_limits<size_t>::max()};
    bool stop_at_first_ = false;
    std::atomic<bool> abandon_{false};
};

}  // namespace python
}  // namespace tarvolin

#endif
