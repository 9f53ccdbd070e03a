// The floor of a posecat run: the same system calls and the same
// decompression, and nothing else. It mounts PATH (a directory of archives
// or one archive) by reading each archive's header and namespace block,
// finds the chat pose table by a binary search of the index on disk,
// decompresses it once into a buffer of its declared size, and writes
// OUTPUT_BYTES bytes to standard output in 64 KiB writes, as posecat's
// report would. It checks nothing it does not need to get there.
//
//   floor PATH OUTPUT_BYTES

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kTableId = 0x0E000007;
constexpr std::string_view kPortal = "zuz/portal";
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::uint32_t u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::uint64_t u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool pread_all(int fd, void* out, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// A buffer of `size` bytes, mapped and advised as posecat maps its large buffers.
std::uint8_t* buffer(std::size_t size) {
  if (size < kHugePage) return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  (void)::madvise(p, length, MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(p);
}

struct Archive {
  int fd;
  std::uint32_t start = 0; // the portal namespace's index slice
  std::uint32_t count = 0;
  std::uint64_t index = 0;
};

// Opens an archive and reads its header and namespace block.
bool mount(const std::string& path, std::vector<Archive>& archives) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  (void)::fstat(fd, &st);
  std::uint8_t header[24];
  if (!pread_all(fd, header, sizeof header, 0)) return false;
  const std::uint64_t index = u64(header + 12);
  const std::uint32_t metadata_size = u32(header + 20);
  std::vector<std::uint8_t> block(metadata_size);
  if (!pread_all(fd, block.data(), block.size(), index - metadata_size)) return false;
  Archive archive{fd, 0, 0, index};
  const std::uint32_t namespaces = metadata_size >= 4 ? u32(block.data()) : 0;
  for (std::uint32_t i = 0; i < namespaces; ++i) {
    const std::uint8_t* rec = block.data() + 4 + std::size_t{i} * 40;
    if (std::string_view(reinterpret_cast<const char*>(rec), kPortal.size()) == kPortal &&
        rec[kPortal.size()] == 0) {
      archive.start = u32(rec + 32);
      archive.count = u32(rec + 36);
    }
  }
  archives.push_back(archive);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string path = argv[1];
  const std::size_t output_bytes = std::strtoull(argv[2], nullptr, 10);

  // As posecat does: every archive stays open for the whole run.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }

  std::vector<Archive> archives;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.size() > 4 && name.ends_with(".xra"))
        mount(path + "/" + std::string(name), archives);
    }
    ::closedir(dir);
  } else if (!mount(path, archives)) {
    return 1;
  }

  for (const Archive& archive : archives) {
    std::uint32_t lo = archive.start, hi = archive.start + archive.count;
    std::uint8_t rec[60];
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      if (!pread_all(archive.fd, rec, sizeof rec, archive.index + std::uint64_t{mid} * 60))
        return 1;
      const std::uint32_t id = u32(rec + 32);
      if (id < kTableId) {
        lo = mid + 1;
      } else if (id > kTableId) {
        hi = mid;
      } else {
        const std::uint32_t size = u32(rec + 48);
        const std::uint32_t stored_size = u32(rec + 52);
        std::uint8_t* stored = buffer(stored_size);
        std::uint8_t* table = buffer(size);
        if (stored == nullptr || table == nullptr) return 1;
        if (!pread_all(archive.fd, stored, stored_size, u64(rec + 40))) return 1;
        if ((rec[56] & 0x01) != 0) {
          ZSTD_DCtx* ctx = ZSTD_createDCtx();
          if (ZSTD_isError(ZSTD_decompressDCtx(ctx, table, size, stored, stored_size))) return 1;
          ZSTD_freeDCtx(ctx);
        }
        static char chunk[64 << 10];
        for (std::size_t left = output_bytes; left > 0;) {
          const std::size_t n = left < sizeof chunk ? left : sizeof chunk;
          if (::write(STDOUT_FILENO, chunk, n) != static_cast<ssize_t>(n)) return 1;
          left -= n;
        }
        return 0;
      }
    }
  }
  return 1;
}
