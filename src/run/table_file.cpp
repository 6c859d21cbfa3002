#include "table_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "text.h"

namespace tarvolin {

namespace {

// Records per write(2) of the table.
constexpr size_t buffer_records = 2048;

constexpr off_t record_bytes = sizeof(table_record);
constexpr off_t header_bytes = 2 * record_bytes;

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The process's file-creation mask. Read by setting it and setting it back,
// which is safe here: nothing else creates files while a table is prepared.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Makes a rename in `directory` durable. A file system that cannot sync a
// directory has nothing more to make durable, so its failure is no error.
void sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (fsync(fd) != 0 && errno == EINTR) {}
    close(fd);
}

}  // namespace

bool table_file::create(const std::string& path, table_file& table, std::string& error) {
    auto refuse = [&](const std::string& why) {
        error = "cannot create table file " + path + ": " + why;
        return false;
    };
    std::string target = path;
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return refuse(std::strerror(errno));
    if (exists && S_ISLNK(st.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) return refuse(strprintf("it is a symbolic link that leads to no file (%s)", std::strerror(errno)));
        target = resolved;
        std::free(resolved);
        if (stat(target.c_str(), &st) != 0) return refuse(target + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) {
            return refuse(strprintf("it links to %s, which is %s, not a regular file", target.c_str(),
                                    file_kind(st.st_mode)));
        }
    } else if (exists && !S_ISREG(st.st_mode)) {
        return refuse(strprintf("it is %s, not a regular file", file_kind(st.st_mode)));
    }
    // A table the user may not write is not replaced behind its back.
    if (exists && access(target.c_str(), W_OK) != 0) return refuse(std::strerror(errno));

    table_file t;
    t.path_ = path;
    t.target_ = target;
    t.directory_ = directory_of(target);
    std::string name = t.target_ + ".XXXXXX";
    t.fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (t.fd_ < 0) return refuse(std::strerror(errno));
    t.temporary_ = name;
    t.temporary_exists_ = true;
    // The new table gets the old one's mode and owner, or the mode a newly
    // created file would get; mkostemp alone would leave it readable by its
    // owner only.
    if (exists) {
        fchmod(t.fd_, st.st_mode & 07777);
        if (fchown(t.fd_, st.st_uid, st.st_gid) != 0) {}  // only root may give a file away; not needed otherwise
    } else {
        fchmod(t.fd_, 0666 & ~current_umask());
    }
    t.buffer_.reserve(buffer_records);
    table = std::move(t);
    return true;
}

table_file::table_file(table_file&& other) noexcept { *this = std::move(other); }

table_file& table_file::operator=(table_file&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        directory_ = std::move(other.directory_);
        temporary_ = std::move(other.temporary_);
        fd_ = other.fd_;
        temporary_exists_ = other.temporary_exists_;
        buffer_ = std::move(other.buffer_);
        records_ = other.records_;
        error_ = other.error_;
        other.fd_ = -1;
        other.temporary_exists_ = false;
    }
    return *this;
}

table_file::~table_file() { discard(); }

void table_file::discard() {
    close_fd();
    if (temporary_exists_) unlink(temporary_.c_str());
    temporary_exists_ = false;
}

void table_file::close_fd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool table_file::flush_buffer() {
    error_ = write_all(fd_, buffer_.data(), buffer_.size() * sizeof(table_record));
    if (error_ != 0) return false;
    buffer_.clear();
    return true;
}

bool table_file::write(const table_record& record) {
    if (error_ != 0 || fd_ < 0) return false;
    buffer_.push_back(record);
    records_++;
    return buffer_.size() < buffer_records || flush_buffer();
}

bool table_file::commit() {
    if (error_ != 0 || fd_ < 0) return false;
    if (!flush_buffer()) return false;
    int r;
    while ((r = fsync(fd_)) != 0 && errno == EINTR) {}
    if (r != 0) {
        error_ = errno;
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) {
        error_ = errno;
        // The data are synced; only the descriptor is gone. keep_partial
        // reopens the file by its name.
        return false;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = errno;
        return false;
    }
    temporary_exists_ = false;
    sync_directory(directory_);
    return true;
}

int64_t table_file::keep_partial(std::string& error) {
    if (!temporary_exists_) {
        error = "no table is being written";
        return -1;
    }
    if (error_ == 0 && fd_ >= 0) flush_buffer();
    buffer_.clear();
    if (fd_ < 0) fd_ = open(temporary_.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    int64_t nodes = -1;
    if (fd_ >= 0 && fstat(fd_, &st) == 0) {
        const off_t keep = st.st_size < header_bytes ? 0 : st.st_size - (st.st_size - header_bytes) % record_bytes;
        if (keep == st.st_size || ftruncate(fd_, keep) == 0) {
            nodes = keep < header_bytes ? 0 : (keep - header_bytes) / record_bytes;
        }
    }
    if (nodes >= 0) {
        while (fsync(fd_) != 0 && errno == EINTR) {}
    }
    close_fd();
    const std::string partial = partial_path();
    if (nodes < 0 || rename(temporary_.c_str(), partial.c_str()) != 0) {
        error = strprintf("cannot keep the records written as %s: %s", partial.c_str(), std::strerror(errno));
        unlink(temporary_.c_str());
        temporary_exists_ = false;
        return -1;
    }
    temporary_exists_ = false;
    sync_directory(directory_);
    return nodes;
}

std::string table_file::error_text() const {
    return "cannot write table file " + path_ + ": " + std::strerror(error_ != 0 ? error_ : EIO);
}

}  // namespace tarvolin
