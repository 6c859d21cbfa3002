// Writing a whole table file.
//
// A table is written to a temporary file of a unique name beside the table
// and renamed onto the table only after its last record, flushed and synced:
// whoever reads the table path sees the previous complete table or the new
// complete one, never a mix of two runs and never a table in the making. A run
// that ends early leaves the previous table as it was and keeps what it wrote
// (the two headers and whole node records, the first ones of the table) as
// "<table>.partial" beside it. Whatever can be known to stop the table from
// taking its place (a file it may not replace, too little free space) is
// refused before the first record is computed.
//
// The temporary and partial names fit the directory's longest file name
// whenever the table's own name does: for a name too long to take the
// suffixes, a shortened form of it (see table_file.cpp).
#ifndef TARVOLIN_TABLE_FILE_H
#define TARVOLIN_TABLE_FILE_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <sys/types.h>

#include "read_bin.h"

namespace tarvolin {

// ---------------------------------------------------------------------------
// The table file being written.

// What a table to be written must meet besides what stands at its path.
struct table_plan {
    // Bytes of the complete table, checked against the free space of its file
    // system (0: not checked).
    uint64_t bytes = 0;
    // A file the table must never replace (the parameter file being read), by
    // device and inode, and its name for the message; none when `input_name`
    // is empty.
    dev_t input_device = 0;
    ino_t input_inode = 0;
    std::string input_name;
    // Non-empty: an existing file that is not a whole table is not replaced,
    // and the refusal ends with this advice (how to replace it all the same).
    std::string not_a_table_advice;
};

class table_file {
public:
    // Prepares to write the table at `path`. A symbolic link there is
    // followed: the table replaces the file it points to. Refuses, with `error`
    // naming the path, anything there that is not a regular file (a FIFO, a
    // device, a directory), a link that leads nowhere, a table the user may not
    // write, the plan's input file, a file that is not a table when the plan
    // asks for that, another user's table in a sticky directory (which only
    // its owner may replace), a table larger than the free space of its file
    // system, or a directory where no file can be created. Nothing is written
    // or changed at the path itself.
    static bool create(const std::string& path, table_file& table, std::string& error,
                       const table_plan& plan = table_plan());

    table_file() = default;
    table_file(const table_file&) = delete;
    table_file& operator=(const table_file&) = delete;
    table_file(table_file&& other) noexcept;
    table_file& operator=(table_file&& other) noexcept;
    // Removes the temporary file unless it was committed or kept as partial.
    ~table_file();

    // Hands one record to the file (buffered). Returns false once a write has
    // failed; error() then tells why and nothing more is written.
    bool write(const table_record& record);

    // errno of the first failed write, 0 while none has failed.
    int error() const { return error_; }

    // Records handed to write, headers included.
    int64_t records() const { return records_; }

    // The path as given, the file that the table replaces (the path with a
    // symbolic link resolved), and the name a partial table is kept under
    // ("<target>.partial", or the temporary name when that could not be had).
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    const std::string& partial_path() const { return partial_; }

    // Writes what is buffered, syncs it, renames the temporary file onto the
    // target and syncs the directory. A partial table of the same target that
    // an earlier run left (one that ended before this table was created) is
    // then removed. On failure returns false with error() set; the temporary
    // file is then still there for keep_partial.
    bool commit();

    // Keeps what has been written as partial_path(): writes what is buffered
    // (unless a write has failed), cuts the file back to its last whole record
    // (to nothing if even the headers are not whole) and renames it. Where the
    // partial name cannot be taken (another user's file in a sticky
    // directory, a directory of that name), the file stays under its
    // temporary name, which partial_path() then gives. Returns the node
    // records it holds, or -1 with `error` set if it could not be kept (the
    // temporary file is then removed).
    int64_t keep_partial(std::string& error);

    // A text for error(), naming the table.
    std::string error_text() const;

private:
    bool flush_buffer();
    void close_fd();
    void remove_stale_partial();  // an earlier run's partial table of the same target
    void discard();  // closes and removes the temporary file, if any

    std::string path_, target_, directory_, temporary_, partial_;
    struct timespec created_ {};  // when the temporary file was made
    int fd_ = -1;
    bool temporary_exists_ = false;
    std::vector<table_record> buffer_;
    int64_t records_ = 0;
    int error_ = 0;
};

}  // namespace tarvolin

#endif
