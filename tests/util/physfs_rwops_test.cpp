/*
 * Tests SDL_RWops streams backed by PhysFS: reading, seeking, sizing, writing, appending, a BMP
 * round trip through SDL's own loaders, and how failures are reported. The fixture writes a
 * 100-byte pattern into a game directory and mounts it with a save directory through VfsScope, the
 * save directory also passed as the write directory. Written files are checked by reading them
 * back straight from the save TempDir. The last test runs with no VfsScope and expects every open
 * to fail.
 */
#include "util/physfs_rwops.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using mlk_test::TempDir;
using mlk_test::VfsScope;

// 100 bytes, each its own index.
std::string pattern() {
    std::string out;
    for (int i = 0; i < 100; ++i) {
        // Since every byte equals its position, a read value shows where the stream was, e.g. byte
        // 98 sat at offset 98.
        out.push_back(static_cast<char>(i));
    }
    return out;
}

class PhysfsRwops : public ::testing::Test {
protected:
    void SetUp() override {
        game.write("data.bin", pattern());
        // The write tests create files through PhysFS and find them under save, so save must be
        // the write directory.
        vfs_ = std::make_unique<VfsScope>(std::vector<std::string>{game.path(), save.path()}, save.path());
    }
    void TearDown() override { vfs_.reset(); }

    TempDir game;
    TempDir save;

private:
    std::unique_ptr<VfsScope> vfs_;
};

TEST_F(PhysfsRwops, ReadsSeeksAndSizesAFile) {
    SDL_RWops *rw = physfs_rwops_open_read("data.bin");
    ASSERT_NE(rw, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWsize(rw), 100);

    unsigned char buf[128] = {0};
    ASSERT_EQ(SDL_RWread(rw, buf, 1, 10), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(buf[i], i);
    }
    EXPECT_EQ(SDL_RWtell(rw), 10);

    struct Seek {
        Sint64 offset;
        int whence;
        Sint64 result;  // -1: refused, the position stays
        Sint64 position;
    };
    // A refused seek returns -1 and keeps the last position, 99: -1 from the start and -200 from
    // 99 both land before byte 0, and 42 is no known whence.
    const Seek seeks[] = {
        {40, RW_SEEK_SET, 40, 40},  {10, RW_SEEK_CUR, 50, 50},   {-20, RW_SEEK_CUR, 30, 30},
        {0, RW_SEEK_END, 100, 100}, {-1, RW_SEEK_END, 99, 99},   {-1, RW_SEEK_SET, -1, 99},
        {-200, RW_SEEK_CUR, -1, 99}, {5, 42, -1, 99},            {0, RW_SEEK_SET, 0, 0},
    };
    for (const Seek &s : seeks) {
        EXPECT_EQ(SDL_RWseek(rw, s.offset, s.whence), s.result) << s.offset << " from " << s.whence;
        EXPECT_EQ(SDL_RWtell(rw), s.position) << s.offset << " from " << s.whence;
    }

    // Whole objects are counted: 33 of 3 bytes fit in the 100 bytes.
    ASSERT_EQ(SDL_RWseek(rw, 0, RW_SEEK_SET), 0);
    // 100 bytes hold 33 whole 3-byte objects, 99 bytes; the following read returns 0, so the
    // stream is then at its end.
    EXPECT_EQ(SDL_RWread(rw, buf, 3, 40), 33u);
    EXPECT_EQ(buf[98], 98);
    EXPECT_EQ(SDL_RWread(rw, buf, 1, 10), 0u);

    ASSERT_EQ(SDL_RWseek(rw, -4, RW_SEEK_END), 96);
    // Bytes 96 to 99 hold 0x60 to 0x63, read most significant first.
    EXPECT_EQ(SDL_ReadBE32(rw), 0x60616263u);
    EXPECT_EQ(SDL_RWread(rw, buf, 0, 10), 0u);
    EXPECT_EQ(SDL_RWclose(rw), 0);
}

TEST_F(PhysfsRwops, WritesAndAppends) {
    SDL_RWops *rw = physfs_rwops_open_write("out/new.bin");
    // Unlike storefile, the stream does not create folders.
    EXPECT_EQ(rw, nullptr);
    save.mkdir("out");

    save.write("out/new.bin", "old content that must go");
    // Opening for write truncates the old content.
    rw = physfs_rwops_open_write("out/new.bin");
    ASSERT_NE(rw, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWwrite(rw, "hello", 1, 5), 5u);
    // Two objects of 4 bytes add 8 bytes, making 5 + 8 = 13.
    EXPECT_EQ(SDL_RWwrite(rw, "12345678", 4, 2), 2u);
    EXPECT_EQ(SDL_RWwrite(rw, "ignored", 1, 0), 0u);
    EXPECT_EQ(SDL_RWsize(rw), 13);
    EXPECT_EQ(SDL_RWclose(rw), 0);
    EXPECT_EQ(save.read("out/new.bin"), "hello12345678");

    rw = physfs_rwops_open_append("out/new.bin");
    ASSERT_NE(rw, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWwrite(rw, "!", 1, 1), 1u);
    // Little-endian 0x4241 writes 0x41 then 0x42, the letters "AB".
    EXPECT_TRUE(SDL_WriteLE16(rw, 0x4241));
    EXPECT_EQ(SDL_RWclose(rw), 0);
    EXPECT_EQ(save.read("out/new.bin"), "hello12345678!AB");

    // Append creates a missing file.
    rw = physfs_rwops_open_append("fresh.txt");
    ASSERT_NE(rw, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWwrite(rw, "x", 1, 1), 1u);
    EXPECT_EQ(SDL_RWclose(rw), 0);
    EXPECT_EQ(save.read("fresh.txt"), "x");
}

// SDL's own image code drives the streams the way the engine's loaders do.
TEST_F(PhysfsRwops, CarriesAnImageThroughSdl) {
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 5, 3, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_FillRect(surface, nullptr, 0xff336699u);
    SDL_Rect corner = {4, 2, 1, 1};
    SDL_FillRect(surface, &corner, 0xff010203u);
    // The final 1 makes SDL close the stream, as SDL_LoadBMP_RW does below.
    ASSERT_EQ(SDL_SaveBMP_RW(surface, physfs_rwops_open_write("picture.bmp"), 1), 0) << SDL_GetError();
    SDL_FreeSurface(surface);

    SDL_Surface *loaded = SDL_LoadBMP_RW(physfs_rwops_open_read("picture.bmp"), 1);
    ASSERT_NE(loaded, nullptr) << SDL_GetError();
    SDL_Surface *argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb->w, 5);
    EXPECT_EQ(argb->h, 3);
    const Uint32 *row0 = static_cast<const Uint32 *>(argb->pixels);
    // Row 2 is found through the pitch, which may exceed 5 pixels of 4 bytes.
    const Uint32 *row2 = reinterpret_cast<const Uint32 *>(static_cast<const Uint8 *>(argb->pixels) + 2 * argb->pitch);
    // Only the low 24 bits are compared, leaving alpha out of the round trip.
    EXPECT_EQ(row0[0] & 0xffffffu, 0x336699u);
    EXPECT_EQ(row2[4] & 0xffffffu, 0x010203u);
    SDL_FreeSurface(argb);
}

TEST_F(PhysfsRwops, ReportsFailuresThroughResults) {
    SDL_ClearError();
    EXPECT_EQ(physfs_rwops_open_read("missing.bin"), nullptr);
    // The error text must name the missing file.
    EXPECT_NE(std::string(SDL_GetError()).find("missing.bin"), std::string::npos) << SDL_GetError();
    EXPECT_EQ(physfs_rwops_open_read(nullptr), nullptr);
    EXPECT_EQ(physfs_rwops_open_write(nullptr), nullptr);
    EXPECT_EQ(physfs_rwops_open_append(nullptr), nullptr);

    // The wrong direction fails without harm.
    SDL_RWops *rw = physfs_rwops_open_read("data.bin");
    ASSERT_NE(rw, nullptr);
    SDL_ClearError();
    EXPECT_EQ(SDL_RWwrite(rw, "x", 1, 1), 0u);
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(SDL_RWclose(rw), 0);
    rw = physfs_rwops_open_write("written.bin");
    ASSERT_NE(rw, nullptr);
    char byte = 0;
    // A write stream refuses reads, and the file stays empty.
    EXPECT_EQ(SDL_RWread(rw, &byte, 1, 1), 0u);
    EXPECT_EQ(SDL_RWclose(rw), 0);
    EXPECT_EQ(save.read("written.bin"), "");

    // With no write directory both write and append must fail.
    PHYSFS_setWriteDir(nullptr);
    SDL_ClearError();
    EXPECT_EQ(physfs_rwops_open_write("nowhere.bin"), nullptr);
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(physfs_rwops_open_append("nowhere.bin"), nullptr);
}

TEST(PhysfsRwopsWithoutVfs, FailsInsteadOfCrashing) {
    // PhysFS must be down, i.e. every earlier VfsScope has shut it.
    ASSERT_FALSE(PHYSFS_isInit());
    SDL_ClearError();
    EXPECT_EQ(physfs_rwops_open_read("a.bin"), nullptr);
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(physfs_rwops_open_write("a.bin"), nullptr);
    EXPECT_EQ(physfs_rwops_open_append("a.bin"), nullptr);
}

}  // namespace
