#include "node_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include <omp.h>
#include <pthread.h>

#include "nrutil.h"
#include "stop_signals.h"

namespace tarvolin {

namespace {

// Nodes held per computing thread: enough that a slow node does not soon stall
// the threads behind it, few enough to stay small.
constexpr int64_t slots_per_thread = 64;
constexpr int64_t min_slots = 256;

// How often a waiting writer looks at the stop flag.
constexpr std::chrono::milliseconds stop_poll(50);

struct slot {
    // Index of the node whose result the slot holds, -1 before the first.
    std::atomic<int64_t> ready{-1};
    table_record record{};
    std::string error_text;  // empty unless the node failed
};

// Computes one node (with `each`) or a run of them, catching whatever ends it.
std::string computed(const node_function* each, const run_function& compute, table_record* records, int64_t count) {
    try {
        return each ? (*each)(records[0]) : compute(records, count);
    } catch (const nr_fatal_error& e) {
        return e.text.empty() ? std::string("fatal error") : e.text;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// What the writing thread and the computing threads share during one call.
class node_ring {
public:
    // Each node by `each` when it is given, else each run by `compute`.
    node_ring(table_file& table, const grid_axes& axes, const node_function* each, const run_function& compute,
              const record_callback& after_record, int64_t slots, int64_t chunk)
        : table_(table), each_(each), compute_(compute), after_record_(after_record), walk_(axes),
          total_(node_count(axes)), chunk_(chunk), slots_(static_cast<size_t>(slots)) {}

    // One thread computes and writes in turn.
    void run_alone() {
        std::vector<table_record> records(static_cast<size_t>(chunk_));
        for (;;) {
            int64_t count = 0;
            const int64_t first = claim_run(records, count);
            if (first < 0) return;
            const std::vector<std::string> texts = compute_run(records.data(), count);
            for (int64_t i = 0; i < count; i++) {
                if (!write_one(first + i, records[static_cast<size_t>(i)], texts[static_cast<size_t>(i)])) return;
            }
        }
    }

    // The computing threads: claim the next run of nodes, wait for their
    // slots to be free, compute them, hand them to the writer.
    void compute_nodes() {
        std::vector<table_record> records(static_cast<size_t>(chunk_));
        for (;;) {
            if (halted_.load()) return;
            int64_t count = 0;
            const int64_t first = claim_run(records, count);
            if (first < 0) return;
            const int64_t last = first + count - 1;
            if (last - written_.load() >= ring_size()) {
                std::unique_lock<std::mutex> lock(mutex_);
                slot_freed_.wait(lock, [&] { return halted_.load() || last - written_.load() < ring_size(); });
                if (halted_.load()) return;
            }
            if (halted_.load()) return;
            std::vector<std::string> texts = compute_run(records.data(), count);
            for (int64_t i = 0; i < count; i++) {
                const int64_t k = first + i;
                slot& s = slots_[static_cast<size_t>(k % ring_size())];
                s.error_text = std::move(texts[static_cast<size_t>(i)]);
                s.record = records[static_cast<size_t>(i)];
                s.ready.store(k);
            }
            // Taking the lock orders the stores before a writer's wait.
            { std::lock_guard<std::mutex> lock(mutex_); }
            node_done_.notify_one();
        }
    }

    // The writing thread: every record in table order, as soon as it is done.
    void write_in_order() {
        const int64_t free_batch = std::max<int64_t>(1, ring_size() / 8);
        for (int64_t k = 0; k < total_; k++) {
            slot& s = slots_[static_cast<size_t>(k % ring_size())];
            // A record already done is taken without the lock: for nodes of
            // microseconds, locking once a record would make the writer the
            // slowest thread.
            if (s.ready.load() != k) {
                std::unique_lock<std::mutex> lock(mutex_);
                while (s.ready.load() != k) {
                    if (stop_signal() != 0) {
                        outcome_.end = nodes_end::stopped;
                        break;
                    }
                    node_done_.wait_for(lock, stop_poll);
                }
            }
            if (outcome_.end == nodes_end::stopped) break;
            const table_record record = s.record;
            const std::string text = std::move(s.error_text);
            s.error_text.clear();
            // The slot is free for node k + ring size from here. Waiting
            // threads are woken an eighth of the ring at a time: waking them
            // all for every record keeps them fighting over the lock, which
            // for nodes of microseconds takes far longer than the nodes.
            written_.store(k + 1);
            if ((k + 1) % free_batch == 0 || k + 1 == total_) {
                { std::lock_guard<std::mutex> lock(mutex_); }
                slot_freed_.notify_all();
            }
            if (!write_one(k, record, text)) break;
        }
        halt();
    }

    void halt() {
        halted_.store(true);
        { std::lock_guard<std::mutex> lock(mutex_); }
        slot_freed_.notify_all();
    }

    const nodes_outcome& outcome() const { return outcome_; }

private:
    // The error texts of records[0 .. count) once computed: node by node
    // (stopping when the writer has ended), or the run's text as its first
    // node's.
    std::vector<std::string> compute_run(table_record* records, int64_t count) {
        std::vector<std::string> texts(static_cast<size_t>(count));
        if (!each_) {
            texts[0] = computed(nullptr, compute_, records, count);
            return texts;
        }
        for (int64_t i = 0; i < count && !halted_.load(); i++) {
            texts[static_cast<size_t>(i)] = computed(each_, compute_, records + i, 1);
        }
        return texts;
    }

    int64_t ring_size() const { return static_cast<int64_t>(slots_.size()); }

    // The next (up to) chunk nodes of the walk into `records`, their number in
    // `count`: the index of the first, or -1 when the walk is done.
    int64_t claim_run(std::vector<table_record>& records, int64_t& count) {
        std::lock_guard<std::mutex> lock(walk_mutex_);
        if (walk_.done()) return -1;
        const int64_t first = walk_.node().index;
        for (count = 0; count < chunk_ && !walk_.done(); count++, walk_.advance()) {
            const grid_node& n = walk_.node();
            records[static_cast<size_t>(count)] = table_record{n.alpha, n.x, 0.0, 0.0};
        }
        return first;
    }

    // Writes node record k, or ends the run there. Returns whether to go on.
    bool write_one(int64_t k, const table_record& record, const std::string& error_text) {
        if (stop_signal() != 0) {
            outcome_.end = nodes_end::stopped;
            return false;
        }
        if (!error_text.empty()) {
            outcome_.end = nodes_end::node_failed;
            outcome_.error_text = error_text;
            return false;
        }
        if (!table_.write(record)) {
            outcome_.end = nodes_end::write_failed;
            return false;
        }
        outcome_.written = k + 1;
        if (!after_record_(record, k)) {
            outcome_.end = nodes_end::stopped;
            return false;
        }
        return true;
    }

    table_file& table_;
    const node_function* each_;
    const run_function& compute_;
    const record_callback& after_record_;

    std::mutex walk_mutex_;  // guards walk_
    grid_walk walk_;
    const int64_t total_;
    const int64_t chunk_;  // nodes a computing thread claims at once

    std::vector<slot> slots_;
    std::atomic<int64_t> written_{0};  // records taken out of the ring
    std::atomic<bool> halted_{false};  // the writer has ended: compute nothing more
    std::mutex mutex_;                 // for the two waits
    std::condition_variable node_done_;
    std::condition_variable slot_freed_;

    nodes_outcome outcome_;  // written by the writing thread only
};

}  // namespace

int max_computing_threads() { return std::max(64, 8 * omp_get_num_procs()); }

int asked_threads(int threads) { return threads > 0 ? threads : omp_get_max_threads(); }

int computing_threads(int threads, int64_t nodes, int64_t chunk) {
    const int64_t claims = nodes <= 0 ? 1 : (nodes - 1) / std::max<int64_t>(1, chunk) + 1;
    return static_cast<int>(std::min<int64_t>({asked_threads(threads), max_computing_threads(), claims}));
}

namespace {

// Creates `count` threads that all live at once, then ends them: whether a
// team of that many can be had. Returns 0, or the errno of the first thread
// that could not be created.
int try_threads(int count) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::vector<pthread_t> started;
    started.reserve(static_cast<size_t>(count));
    struct gate {
        std::mutex* mutex;
        std::condition_variable* released;
        bool* go;
    } g{&mutex, &released, &go};
    const auto wait = [](void* arg) -> void* {
        gate* w = static_cast<gate*>(arg);
        std::unique_lock<std::mutex> lock(*w->mutex);
        w->released->wait(lock, [w] { return *w->go; });
        return nullptr;
    };
    int error = 0;
    for (int i = 0; i < count && error == 0; i++) {
        pthread_t t;
        error = pthread_create(&t, nullptr, wait, &g);
        if (error == 0) started.push_back(t);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    released.notify_all();
    for (pthread_t t : started) pthread_join(t, nullptr);
    return error;
}

}  // namespace

int start_threads(int threads, int64_t nodes, int64_t chunk) {
    const int workers = computing_threads(threads, nodes, chunk);
    // New threads inherit the creating thread's signal mask; the region also
    // blocks them itself (an empty region would be optimised away).
    block_stop_signals(true);
    // The team is the calling thread and the new ones, OMP_THREAD_LIMIT at most.
    const int error = try_threads(std::min(workers, omp_get_thread_limit() - 1));
    if (error == 0) {
#pragma omp parallel num_threads(workers + 1)
        {
            if (omp_get_thread_num() != 0) block_stop_signals(true);
        }
    }
    block_stop_signals(false);
    return error;
}

namespace {

nodes_outcome write_runs(table_file& table, const grid_axes& axes, const node_function* each,
                         const run_function& compute, const record_callback& after_record, int threads,
                         int64_t chunk) {
    chunk = std::max<int64_t>(1, chunk);
    const int workers = computing_threads(threads, node_count(axes), chunk);
    // Room for a few runs per thread beside the ones being written.
    const int64_t slots = std::max<int64_t>(min_slots, slots_per_thread * workers) * std::max<int64_t>(1, chunk / 8);
    node_ring ring(table, axes, each, compute, after_record, slots, chunk);
    if (node_count(axes) == 0) return ring.outcome();
#pragma omp parallel num_threads(workers + 1)
    {
        // A stop signal ends the nodes in progress too (between the
        // integrators' stages, as a deferred fatal error), so that the run
        // need not wait for a node of a minute.
        const bool deferred = nrerror_defer(true);
        const std::atomic<int>* watched = nrerror_stop_when(&stop_flag());
        if (omp_get_num_threads() == 1) {
            ring.run_alone();
        } else if (omp_get_thread_num() == 0) {
            ring.write_in_order();
        } else {
            block_stop_signals(true);
            ring.compute_nodes();
        }
        nrerror_stop_when(watched);
        nrerror_defer(deferred);
    }
    return ring.outcome();
}

}  // namespace

nodes_outcome write_nodes(table_file& table, const grid_axes& axes, const node_function& compute,
                          const record_callback& after_record, int threads, int64_t chunk) {
    return write_runs(table, axes, &compute, run_function(), after_record, threads, chunk);
}

nodes_outcome write_node_runs(table_file& table, const grid_axes& axes, const run_function& compute_run,
                              const record_callback& after_record, int threads, int64_t chunk) {
    return write_runs(table, axes, nullptr, compute_run, after_record, threads, chunk);
}

}  // namespace tarvolin
