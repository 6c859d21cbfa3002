// tools/plot_table.py renders a table made by the real generator to a PNG,
// and refuses a file that is not a whole table.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support.h"

namespace {

// The script runs as a user runs it, through its `#!/usr/bin/env python3` line,
// with first on PATH the directory of the python3 in which the build found
// numpy and matplotlib.
const std::string script = std::string(TARVOLIN_SOURCE_DIR) + "/tools/plot_table.py";

std::string python_path() {
    const char* path = std::getenv("PATH");
    return "PATH=" + std::string(TARVOLIN_PYTHON_DIR) + (path ? std::string(":") + path : std::string());
}

class plot : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        const run_result r =
            run_program({"/usr/bin/env", "python3", "-c", "import numpy, matplotlib"}, "/", {python_path()});
        ASSERT_EQ(r.status, 0) << "python3 in " << TARVOLIN_PYTHON_DIR
                               << " lacks numpy or matplotlib, though the build found them there: " << r.err;
        dir = make_temp_dir();
    }
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }

    std::string make_table(const char* grid) {
        ::mkdir((dir + "/table_src").c_str(), 0700);
        write_file(dir + "/grid.par", std::string(grid) + "\n");
        const run_result r = run_program({TARVOLIN_TAB_BIN, "grid.par"}, dir, {"TARVOLIN_DIR=" + dir});
        EXPECT_EQ(r.status, 0) << r.err;
        return dir + "/table_src/tarvolin.tab";
    }

    run_result run_plot(const std::vector<std::string>& args) {
        std::vector<std::string> argv{script};
        argv.insert(argv.end(), args.begin(), args.end());
        // The user's matplotlib settings must not reach the test.
        return run_program(argv, dir, {python_path(), "MPLCONFIGDIR=" + dir, "MPLBACKEND"});
    }
};

uint32_t big_endian(const std::string& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

}  // namespace

TEST_F(plot, RendersASmallTableToAPng) {
    // 5 slopes from 0 to 2 and radii 0.01 ... 100, two per decade.
    const std::string table = make_table("0 2 0.5 0.01 100 3.1622776601683795");
    const std::string png = dir + "/table.png";
    const run_result r = run_plot({table, "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const std::string bytes = read_file(png);
    ASSERT_GE(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    const uint32_t width = big_endian(bytes, 16), height = big_endian(bytes, 20);
    EXPECT_GE(width, 800u);
    EXPECT_LE(width, 4000u);
    EXPECT_GE(height, 300u);
    EXPECT_LE(height, 3000u);
    // Two panels of curves, axes, labels and a legend: tens of kilobytes, not
    // a blank image and not a runaway.
    EXPECT_GT(bytes.size(), 20000u);
    EXPECT_LT(bytes.size(), 5000000u);
}

TEST_F(plot, RefusesWhatIsNotAWholeTable) {
    const std::string table = make_table("0 2 0.5 0.01 100 10");
    std::string bytes = read_file(table);
    struct {
        const char* name;
        std::string contents;
        std::string err;
    } cases[] = {
        {"short.tab", bytes.substr(0, bytes.size() - 32), "its headers announce 25 node records, the file holds 24"},
        {"ragged.tab", bytes + "x", "is not a whole number of 32-byte records"},
        {"tiny.tab", bytes.substr(0, 40), "holds 40 bytes, fewer than the 64 of its two axis headers"},
    };
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        write_file(path, c.contents);
        const std::string png = dir + "/" + c.name + ".png";
        const run_result r = run_plot({path, "-o", png});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(access(png.c_str(), F_OK), 0) << c.name << ": no image for a refused table";
    }
    const run_result missing = run_plot({dir + "/absent.tab", "-o", dir + "/absent.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("ERROR: cannot read table " + dir + "/absent.tab"), std::string::npos) << missing.err;
    const run_result no_output = run_plot({table});
    EXPECT_EQ(no_output.status, 2);  // argparse: -o is required
    EXPECT_NE(no_output.err.find("-o"), std::string::npos) << no_output.err;
}
