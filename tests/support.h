// Shared helpers for the test suite.
#ifndef TARVOLIN_TESTS_SUPPORT_H
#define TARVOLIN_TESTS_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "grid.h"
#include "read_bin.h"

// The bit pattern of a double, for exact comparisons.
uint64_t bits_of(double v);
double double_of_bits(uint64_t b);

// Distance in units in the last place between two finite doubles of the same sign.
int64_t ulps_between(double a, double b);

// A fresh empty directory under the system's temporary directory; removed by
// remove_tree when a test is done with it.
std::string make_temp_dir();
void remove_tree(const std::string& path);

// printf into a string.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));

// The bytes of records as a table file holds them.
std::string bytes_of(const std::vector<table_record>& records);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// A table over `axes` in memory: the two headers the generator writes, then a
// node record per node of the walk with {kappa, mass} = values(x, alpha).
template <class F>
std::vector<table_record> table_of(const grid_axes& axes, F values) {
    std::vector<table_record> t{{axes.alpha.start, static_cast<double>(axes.alpha.count), axes.alpha.step, 0.0},
                                {axes.x.start, static_cast<double>(axes.x.count), axes.x.step, 0.0}};
    for_each_node(axes, [&](const grid_node& g) {
        const auto v = values(g.x, g.alpha);
        t.push_back({g.alpha, g.x, v.first, v.second});
    });
    return t;
}

// Outcome of running a program to completion.
struct run_result {
    int status = -1;       // exit status, or 128 + signal number
    std::string out;       // everything written to standard output
    std::string err;       // everything written to standard error
};

// Runs `argv` (argv[0] is the program path) in directory `cwd` with the
// current environment changed by `env`: entries "NAME=value" set a variable,
// entries "NAME" alone remove it.
run_result run_program(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env = {});

#endif
