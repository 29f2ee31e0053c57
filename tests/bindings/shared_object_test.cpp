// Shared objects from the virtual file system: what is logged and left behind
// when there is nothing loadable (loading real extensions is tested with
// FFI::Misc#vex_dlopen in the bindings tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "tests/support/support.h"
#include "tests/support/zip.h"
#include "bindings/shared_object.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace mlk_test {
namespace {

TEST(SharedObject, NothingLoadableGivesNullAndLeavesNothing) {
    TempDir root;
    root.write("game/bad.so", "not a shared object");
    write_zip(root / "game.zip", {{"zipped/bad.so", "not a shared object either"}});
    root.mkdir("write");
    VfsScope vfs({root / "game", root / "game.zip"}, root / "write");
    LogScope log;
    for (const char *name : {"missing", "bad", "zipped/bad"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dlopenfile(name), nullptr);
        const std::vector<std::string> messages = log.take_messages();
        EXPECT_THAT(messages, Contains(std::string("dlopenfile ") + name));
        EXPECT_THAT(messages, Contains(std::string("fname_with_extension ") + name + ".so"));
        EXPECT_THAT(messages, Contains("dlopenfile dlopenfile was NULL!"));
        EXPECT_TRUE(std::filesystem::is_empty(root / "write"));
    }
    // The reason stays in SDL's error text for the caller.
    EXPECT_EQ(dlopenfile("zipped/bad"), nullptr);
    EXPECT_THAT(SDL_GetError(), HasSubstr("obj-"));
    EXPECT_TRUE(root.exists("game/bad.so"));

    EXPECT_EQ(dlsymfile(nullptr, "anything"), nullptr);
    EXPECT_THAT(log.take_messages(), Contains("lib was NULL!"));
    dlclosefile(nullptr);
}

}  // namespace
}  // namespace mlk_test
