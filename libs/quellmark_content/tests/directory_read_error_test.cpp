// A directory whose enumeration fails part way must not mount the archives
// seen so far as if they were all. readdir is interposed for the test: this
// executable's definition takes the place of the C library's, which it calls
// for every entry it lets through.

#include "content_fixtures.hpp"

#include "quellmark_content/repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>

namespace {

// Entries readdir still returns before failing with `fail_errno`; a negative
// count turns the fault off.
int entries_before_failure = -1;
int fail_errno = EIO;

} // namespace

extern "C" dirent* readdir(DIR* dir) {
  using Readdir = dirent* (*)(DIR*);
  static const auto next = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
  if (entries_before_failure == 0) {
    errno = fail_errno;
    return nullptr;
  }
  if (entries_before_failure > 0) --entries_before_failure;
  return next(dir);
}

namespace quellmark_content::repository {
namespace {

using test::archive_with_namespaces;
using test::shown;

TEST(DirectoryReadErrorTest, FailsWithTheEnumerationErrorInsteadOfAPartialStack) {
  posecat_test::TempDir dir;
  for (const char* name : {"a.xra", "b.xra", "c.xra", "d.xra"})
    dir.write(name, archive_with_namespaces({"ns/x"}));

  for (const int seen : {0, 3}) {
    entries_before_failure = seen;
    auto repository = ContentRepository::from_xra_dir(dir.path());
    entries_before_failure = -1;

    ASSERT_FALSE(repository.has_value()) << seen;
    EXPECT_EQ(repository.error().message(), "Could not enumerate XRA archives under " +
                                                shown(dir.path()) +
                                                ": Input/output error (os error 5)");
  }
}

} // namespace
} // namespace quellmark_content::repository
