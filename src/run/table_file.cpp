#include "table_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "file_io.h"
#include "text.h"

namespace tarvolin {

namespace {

// Records per write(2) of the table.
constexpr size_t buffer_records = 2048;

constexpr off_t record_bytes = sizeof(table_record);
constexpr off_t header_bytes = 2 * record_bytes;

const char temporary_suffix[] = ".XXXXXX";
const char partial_suffix[] = ".partial";

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The longest file name `directory` takes (NAME_MAX where it does not say).
size_t longest_name(const std::string& directory) {
    const long n = pathconf(directory.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<size_t>(n) : NAME_MAX;
}

// At most the first `bytes` bytes of `name`, not cut inside a UTF-8 character.
std::string name_start(const std::string& name, size_t bytes) {
    if (name.size() <= bytes) return name;
    while (bytes > 0 && (static_cast<unsigned char>(name[bytes]) & 0xC0) == 0x80) bytes--;
    return name.substr(0, bytes);
}

// 32-bit FNV-1a of a name: a fixed fingerprint, so that two long names that
// begin alike get partial names of their own.
uint32_t fingerprint(const std::string& name) {
    uint32_t h = 2166136261u;
    for (const unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Names beside a table named `name`, in a directory whose names are at most
// `longest` bytes. The temporary name is "<name>.XXXXXX" or, when that is too
// long, as much of the start of `name` as leaves room for ".XXXXXX" (mkostemp
// makes it unique). The partial name is "<name>.partial" or, when that is too
// long, the start of `name`, "~", the fingerprint of the whole name in 8 hex
// digits and ".partial": the same for every run of the same table, so that a
// later run finds it.
std::string temporary_name(const std::string& name, size_t longest) {
    const size_t room = sizeof temporary_suffix - 1;
    if (name.size() + room <= longest || longest <= room) return name + temporary_suffix;
    return name_start(name, longest - room) + temporary_suffix;
}

std::string partial_name(const std::string& name, size_t longest) {
    const size_t room = 1 + 8 + sizeof partial_suffix - 1;
    if (name.size() + sizeof partial_suffix - 1 <= longest || longest <= room) return name + partial_suffix;
    return name_start(name, longest - room) + strprintf("~%08x", fingerprint(name)) + partial_suffix;
}

// What a file holds, judged by its size and first two records as the
// generators write tables: headers with counts that are whole numbers and
// reserved fields of 0, then the node records they announce (none when a
// count is 0 or less). A partial table holds fewer node records, or nothing
// at all (a partial table cut back to nothing).
enum class file_content { empty, table, partial_table, other };

bool header_count(const table_record& h, int64_t& count) {
    constexpr double largest = 9007199254740992.0;  // 2^53: beyond it a double is no count
    if (!(std::fabs(h.x) <= largest) || h.x != std::trunc(h.x) || std::signbit(h.mass) || h.mass != 0.0) return false;
    count = static_cast<int64_t>(h.x);
    return true;
}

file_content content_of(int fd, off_t size) {
    if (size == 0) return file_content::empty;
    table_record h[2];
    if (size < header_bytes || pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return file_content::other;
    int64_t n_alpha = 0, n_x = 0, nodes = 0, bytes = 0;
    if (!header_count(h[0], n_alpha) || !header_count(h[1], n_x)) return file_content::other;
    if (n_alpha > 0 && n_x > 0 && __builtin_mul_overflow(n_alpha, n_x, &nodes)) return file_content::other;
    if (__builtin_mul_overflow(nodes, int64_t{record_bytes}, &bytes) ||
        __builtin_add_overflow(bytes, int64_t{header_bytes}, &bytes)) {
        return file_content::other;
    }
    if (size == bytes) return file_content::table;
    if (size < bytes && (size - header_bytes) % record_bytes == 0) return file_content::partial_table;
    return file_content::other;
}

// What the regular file at `path` (as lstat found it, `seen`) holds; `other`
// when it cannot be read or is no longer that file.
file_content content_at(const std::string& path, const struct stat& seen) {
    // O_NONBLOCK: should a FIFO have taken the file's place, the open must not wait.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return file_content::other;
    struct stat st {};
    file_content c = file_content::other;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino) {
        c = content_of(fd, st.st_size);
    }
    close(fd);
    return c;
}

// The file-system blocks that hold `bytes`, in bytes; the free bytes of the
// file system of `directory` for this user, or false when it does not say.
bool free_bytes(const std::string& directory, uint64_t bytes, uint64_t& needed, uint64_t& available) {
    struct statvfs fs {};
    if (statvfs(directory.c_str(), &fs) != 0 || fs.f_frsize == 0) return false;
    const uint64_t block = fs.f_frsize;
    needed = bytes / block * block + (bytes % block != 0 ? block : 0);
    // Root may use the blocks a file system keeps back from other users.
    const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (__builtin_mul_overflow(blocks, block, &available)) available = UINT64_MAX;
    return true;
}

// The file-creation mask of the process. Read by setting it and setting it back,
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

bool not_after(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

bool table_file::create(const std::string& path, table_file& table, std::string& error, const table_plan& plan) {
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
    if (exists && !plan.input_name.empty() && st.st_dev == plan.input_device && st.st_ino == plan.input_inode) {
        return refuse("it is the parameter file " + plan.input_name + ", which the table would replace");
    }
    if (exists && !plan.not_a_table_advice.empty()) {
        const file_content c = content_at(target, st);
        if (c != file_content::table && c != file_content::empty) {
            return refuse(strprintf("it is not a table (%lld bytes that are not the headers and node records of "
                                    "one); %s", static_cast<long long>(st.st_size), plan.not_a_table_advice.c_str()));
        }
    }
    const std::string directory = directory_of(target);
    // In a sticky directory only the owner of a file (or of the directory)
    // may replace it: the rename at the end would fail.
    struct stat dir_st {};
    if (exists && geteuid() != 0 && stat(directory.c_str(), &dir_st) == 0 && (dir_st.st_mode & S_ISVTX) != 0 &&
        st.st_uid != geteuid() && dir_st.st_uid != geteuid()) {
        return refuse(strprintf("it belongs to another user (uid %lu) and %s is a sticky directory, where only its "
                                "owner may replace it", static_cast<unsigned long>(st.st_uid), directory.c_str()));
    }
    uint64_t needed = 0, available = 0;
    if (plan.bytes > 0 && free_bytes(directory, plan.bytes, needed, available) && needed > available) {
        return refuse(strprintf("the table needs %llu bytes, and the file system of %s has %llu bytes free",
                                static_cast<unsigned long long>(plan.bytes), directory.c_str(),
                                static_cast<unsigned long long>(available)));
    }

    table_file t;
    t.path_ = path;
    t.target_ = target;
    t.directory_ = directory;
    // The other names are the target's own directory part and a name of
    // their own in it.
    const size_t slash = target.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = target.substr(prefix.size());
    const size_t longest = longest_name(directory);
    t.partial_ = prefix + partial_name(name, longest);
    std::string temporary = prefix + temporary_name(name, longest);
    t.fd_ = mkostemp(&temporary[0], O_CLOEXEC);
    if (t.fd_ < 0) return refuse(std::strerror(errno));
    t.temporary_ = temporary;
    t.temporary_exists_ = true;
    struct stat made {};
    if (fstat(t.fd_, &made) == 0) t.created_ = made.st_mtim;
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
        partial_ = std::move(other.partial_);
        created_ = other.created_;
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
#ifdef SYNC_FILE_RANGE_WRITE
    // Start the disk's write of what has just been written, so that commit's
    // fsync waits for the last buffers only, not for the whole table after
    // the nodes are done. Advice only: commit's fsync reports any error.
    (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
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
    remove_stale_partial();
    sync_directory(directory_);
    return true;
}

void table_file::remove_stale_partial() {
    // Only a regular file that holds what a partial table of a generator
    // holds, and that was last written before this table was begun: a run
    // that is still going may keep its partial table under this name later.
    struct stat st {};
    if (lstat(partial_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !not_after(st.st_mtim, created_)) return;
    const file_content c = content_at(partial_, st);
    if (c == file_content::partial_table || c == file_content::empty) unlink(partial_.c_str());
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
    if (nodes < 0) {
        error = strprintf("cannot keep the records written as %s: %s", partial_.c_str(), std::strerror(errno));
        unlink(temporary_.c_str());
        temporary_exists_ = false;
        return -1;
    }
    // Records that cannot have the partial name keep the one they have.
    if (rename(temporary_.c_str(), partial_.c_str()) != 0) partial_ = temporary_;
    temporary_exists_ = false;
    sync_directory(directory_);
    return nodes;
}

std::string table_file::error_text() const {
    return "cannot write table file " + path_ + ": " + std::strerror(error_ != 0 ? error_ : EIO);
}

}  // namespace tarvolin
