#include "support/scripted_file_tree.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

TEST(ScriptedFileTree, OnlyARegularFileWithItsBitIsExecutable) {
  FileTree tree;
  tree.addFile("/A.app/Contents/MacOS/run", true);
  tree.addFile("/A.app/Contents/MacOS/data", false);
  tree.addDirectory("/A.app/Contents/MacOS/folder");  // searchable, yet not a program
  tree.addSymlink("/A.app/Contents/MacOS/link", "run");
  tree.addOther("/A.app/Contents/MacOS/socket");
  EXPECT_TRUE(tree.isExecutable("/A.app/Contents/MacOS/run"));
  EXPECT_TRUE(tree.isExecutable("/A.app/Contents/MacOS/link"));  // followed, as access() does
  EXPECT_FALSE(tree.isExecutable("/A.app/Contents/MacOS/data"));
  EXPECT_FALSE(tree.isExecutable("/A.app/Contents/MacOS/folder"));
  EXPECT_FALSE(tree.isExecutable("/A.app/Contents/MacOS/socket"));
  EXPECT_FALSE(tree.isExecutable("/A.app/Contents/MacOS/missing"));
}

}  // namespace
}  // namespace velmora::testing
