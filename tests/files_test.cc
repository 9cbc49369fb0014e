#include "files.h"

#include <gtest/gtest.h>

#include "paths.h"
#include "support/temp.h"

namespace {

TEST(Files, ReadsWholeFilesAndTellsAbsentFromUnreadable) {
  testkit::TempDir dir;
  std::string big(200000, 'x');  // more than one read's worth
  testkit::write_file(dir.path() / "big", big);
  auto whole = files::read(dir.path() / "big");
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ(**whole, big);

  auto absent = files::read(dir.path() / "nope");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  auto folder = files::read(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), paths::sys_error(dir.path(), EISDIR));
}

}  // namespace
