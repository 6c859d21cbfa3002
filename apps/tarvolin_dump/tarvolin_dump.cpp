// tarvolin_dump: shows what a table file holds.
//
//   tarvolin_dump TABLE                 summary; exit 0 for a consistent table
//   tarvolin_dump --csv TABLE           every node record as CSV
//   tarvolin_dump --at ALPHA X TABLE    nearest node and the looked-up values
//   tarvolin_dump --accuracy TABLE      errors against adaptive quadrature
//
// Exit status: 0 on success, 1 for a table that cannot be read or is
// inconsistent, a point that cannot be looked up, or output that cannot be
// written, 2 for a wrong command line.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "accuracy.h"
#include "dump.h"

using namespace tarvolin;

namespace {

const char usage_text[] =
    "Usage: tarvolin_dump [--csv | --at ALPHA X | --accuracy [--nodes N]] TABLE\n"
    "  (no option)    the axes, record counts, file size, ranges of kappa and mass and the\n"
    "                 number of non-finite values; exit 0 for a consistent table, 1 otherwise\n"
    "  --csv          every node record as alpha,x,kappa,mass with 17 significant digits\n"
    "  --at ALPHA X   the record of the nearest node, and kappa, mass and deflection at\n"
    "                 slope ALPHA and radius X from the table's lookup (cubic in alpha and\n"
    "                 log x over the 4 x 4 nodes around the point)\n"
    "  --accuracy     the largest relative error of kappa and mass against adaptive\n"
    "                 quadrature, by slope and decade of x\n"
    "  --nodes N      with --accuracy: check about N nodes (default 4000, 0 for every node)\n";

enum class mode { summary, csv, at, accuracy };

struct options {
    mode what = mode::summary;
    const char* table = nullptr;
    double alpha = 0.0, x = 0.0;
    long long nodes = default_accuracy_nodes;
    bool nodes_given = false;
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "tarvolin_dump: %s\n%s", message.c_str(), usage_text);
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: %s\n", message.c_str());
    std::exit(1);
}

// Ends with status 0 if standard output took everything written to it, and
// with status 1 and a message if it did not (> /dev/full).
[[noreturn]] void exit_after_output(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail(std::string("cannot write the output: ") + std::strerror(errno));
    }
    std::exit(status);
}

double number_argument(const char* text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) {
        usage_error(std::string(what) + " must be a finite number, not \"" + text + "\"");
    }
    return v;
}

options parse(int argc, char** argv) {
    options o;
    bool mode_given = false;
    auto set_mode = [&](mode m, const char* name) {
        if (mode_given) usage_error(std::string("only one of --csv, --at and --accuracy may be given (") + name + ")");
        o.what = m;
        mode_given = true;
    };
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage_text, stdout);
            exit_after_output(0);
        } else if (a == "--csv") {
            set_mode(mode::csv, "--csv");
        } else if (a == "--accuracy") {
            set_mode(mode::accuracy, "--accuracy");
        } else if (a == "--at") {
            set_mode(mode::at, "--at");
            if (i + 2 >= argc) usage_error("--at needs two numbers, ALPHA and X");
            o.alpha = number_argument(argv[i + 1], "ALPHA");
            o.x = number_argument(argv[i + 2], "X");
            i += 2;
        } else if (a == "--nodes") {
            if (i + 1 >= argc) usage_error("--nodes needs a count");
            char* end = nullptr;
            errno = 0;
            o.nodes = std::strtoll(argv[i + 1], &end, 10);
            if (end == argv[i + 1] || *end != '\0' || errno == ERANGE || o.nodes < 0) {
                usage_error(std::string("--nodes needs a count of 0 or more, not \"") + argv[i + 1] + "\"");
            }
            o.nodes_given = true;
            i += 1;
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error("unknown option " + a);
        } else if (o.table) {
            usage_error("only one table may be given");
        } else {
            o.table = argv[i];
        }
    }
    if (!o.table) usage_error("no table given");
    if (o.nodes_given && o.what != mode::accuracy) usage_error("--nodes goes with --accuracy");
    return o;
}

void report_problems(const dump_table& t, const dump_summary& s) {
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: table %s is inconsistent:\n", t.path.c_str());
    for (const std::string& p : s.problems) std::fprintf(stderr, "  %s\n", p.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse(argc, argv);

    dump_table table;
    const std::string unreadable = dump_read(o.table, table);
    if (!unreadable.empty()) fail(unreadable);
    const dump_summary s = summarise(table);

    int status = 0;
    if (o.what == mode::summary) {
        print_summary(stdout, table, s);
        if (!s.problems.empty()) {
            report_problems(table, s);
            status = 1;
        }
    } else if (!s.problems.empty()) {
        report_problems(table, s);
        return 1;
    } else if (o.what == mode::csv) {
        write_csv(stdout, table);
    } else if (o.what == mode::at) {
        lookup_result r;
        const std::string refused = look_up(table, s, o.alpha, o.x, r);
        if (!refused.empty()) fail(refused);
        print_lookup(stdout, table, s, o.alpha, o.x, r);
    } else {
        // The progress line is for a person watching; logs get the report alone.
        std::FILE* progress = isatty(fileno(stderr)) ? stderr : nullptr;
        const accuracy_result r = check_accuracy(table, s, o.nodes, progress);
        print_accuracy(stdout, table, r);
    }

    exit_after_output(status);
}
