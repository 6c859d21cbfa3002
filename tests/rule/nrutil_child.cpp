// Helper program for the fatal-report tests: each scenario ends the process the
// way the utility unit does, so that its status, standard output, standard
// error and files can be checked from outside.
//
//   nrutil_child report TEXT FILE  leaves "partial" unflushed on standard output
//                                  and "record" unflushed in FILE, then nrerror(TEXT)
//   nrutil_child refuse NAME       makes the request NAME that the heap refuses
//   nrutil_child worker            nrerror on a fresh thread while the main thread defers
//   nrutil_child deferred          a refusal while deferring; prints the caught text, status 0
//
// Status 99 means a call that should have ended the process returned.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "nrutil.h"

using namespace tarvolin;

#if defined(__SANITIZE_ADDRESS__)
// Refused requests must come back as null here, not abort the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Far more than any heap grants, yet small enough that every byte count fits.
constexpr int64_t huge = int64_t{1} << 58;

const std::map<std::string, std::function<void()>>& refusals() {
    static const std::map<std::string, std::function<void()>> table = {
        {"vector", [] { vector(1, huge); }},
        {"ivector", [] { ivector(1, huge); }},
        {"cvector", [] { cvector(1, huge); }},
        {"lvector", [] { lvector(1, huge); }},
        {"dvector", [] { dvector(1, huge); }},
        {"matrix1", [] { matrix(1, huge, 1, 1); }},
        {"matrix2", [] { matrix(1, 1, 1, huge); }},
        {"dmatrix1", [] { dmatrix(1, huge, 1, 1); }},
        {"dmatrix2", [] { dmatrix(1, 1, 1, huge); }},
        {"imatrix1", [] { imatrix(1, huge, 1, 1); }},
        {"imatrix2", [] { imatrix(1, 1, 1, huge); }},
        // The request is refused before any source row is read.
        {"submatrix", [] { submatrix(nullptr, 1, huge, 1, 1, 1, 1); }},
        {"convert_matrix", [] { convert_matrix(nullptr, 1, huge, 1, 1); }},
        {"f3tensor1", [] { f3tensor(1, huge, 1, 1, 1, 1); }},
        {"f3tensor2", [] { f3tensor(1, 1, 1, huge, 1, 1); }},
        {"f3tensor3", [] { f3tensor(1, 1, 1, 1, 1, huge); }},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "report" && argc == 4) {
        std::fputs("partial", stdout);
        std::FILE* f = std::fopen(argv[3], "wb");
        if (!f) return 98;
        std::fputs("record", f);
        nrerror(argv[2]);
    } else if (scenario == "refuse" && argc == 3) {
        const auto it = refusals().find(argv[2]);
        if (it == refusals().end()) return 98;
        it->second();
    } else if (scenario == "worker") {
        nrerror_defer(true);
        std::thread worker([] { nrerror("failure on a worker thread"); });
        worker.join();
    } else if (scenario == "deferred") {
        nrerror_defer(true);
        try {
            vector(1, huge);
        } catch (const nr_fatal_error& e) {
            std::printf("%s\n", e.text.c_str());
            return 0;
        }
    } else {
        return 98;
    }
    return 99;
}
