/*
 * Checks which file a virtual path resolves to when packs are mounted over a data folder, and
 * which packs and paths are refused. Typically a test builds packs in a temp dir, mounts them into
 * the Vfs singleton and reads `shaders/a.txt` through it, so the text that comes back tells which
 * layer served it. The fixture calls init before each test and shutdown after it, because the
 * singleton outlives both.
 */
#include "engine/io/vfs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/log.h"
#include "tests/io/deflate_entry.h"
#include "tests/support/temp_dir.h"
#include "zip_writer.h"

using lx::Vfs;
using lx_test::write_file;
using lx_test::write_stored_zip;

class VfsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Warn);
        // Packs in the tests replace a.txt but not only_data.txt, so the second shows that the
        // data folder still serves what no pack holds.
        write_file(dir / "data/shaders/a.txt", "data-a");
        write_file(dir / "data/shaders/only_data.txt", "data-only");
        ASSERT_TRUE(vfs().init(dir / "data"));
    }
    void TearDown() override { vfs().shutdown(); }
    static Vfs& vfs() { return Vfs::instance(); }
    // A failed read becomes `<missing>`, so one EXPECT_EQ covers both the lookup and the content.
    std::string text(const std::string& vpath) {
        std::string s;
        return vfs().read_text(vpath, s) ? s : "<missing>";
    }
    lx_test::TempDir dir;
};

TEST_F(VfsTest, LaterPackReplacesEarlierPackAndDataFolder) {
    const std::string p1 = dir / "one.pck", p2 = dir / "two.pck";
    ASSERT_TRUE(write_stored_zip(p1, {{"shaders/a.txt", "pack1"}, {"shaders/p1.txt", "p1"}}));
    ASSERT_TRUE(write_stored_zip(p2, {{"shaders/a.txt", "pack2"}}));

    EXPECT_EQ(text("shaders/a.txt"), "data-a");
    ASSERT_TRUE(vfs().mount_pack(p1));
    EXPECT_EQ(text("shaders/a.txt"), "pack1");
    ASSERT_TRUE(vfs().mount_pack(p2));
    EXPECT_EQ(text("shaders/a.txt"), "pack2");
    EXPECT_EQ(text("/shaders/p1.txt"), "p1");
    EXPECT_EQ(text("shaders/only_data.txt"), "data-only");
    // Newest mount first, which is also the lookup order: p2 answers before p1.
    EXPECT_EQ(vfs().mounted_packs(), (std::vector<std::string>{p2, p1}));
    EXPECT_EQ(vfs().list("shaders"), (std::vector<std::string>{"a.txt", "only_data.txt", "p1.txt"}));
}

// The hot-fix flow replaces the installed pack file in place and mounts the same path again.
TEST_F(VfsTest, RemountingAReplacedPackServesTheNewFile) {
    const std::string latest = dir / "latest.pck", other = dir / "other.pck";
    ASSERT_TRUE(write_stored_zip(latest, {{"shaders/a.txt", "v1"}}));
    ASSERT_TRUE(write_stored_zip(other, {{"shaders/a.txt", "other"}}));
    ASSERT_TRUE(vfs().mount_pack(latest));
    ASSERT_TRUE(vfs().mount_pack(other));

    ASSERT_TRUE(write_stored_zip(latest, {{"shaders/a.txt", "version-two"}}));
    ASSERT_TRUE(vfs().mount_pack(latest));
    EXPECT_EQ(text("shaders/a.txt"), "version-two");
    // The remount moves `latest` from behind `other` to the front, with a single entry for the
    // path.
    EXPECT_EQ(vfs().mounted_packs(), (std::vector<std::string>{latest, other}));

    // Replaced by something unmountable: the stale mount goes, the rest stays.
    write_file(latest, "not a zip");
    EXPECT_FALSE(vfs().mount_pack(latest));
    EXPECT_EQ(text("shaders/a.txt"), "other");
    EXPECT_EQ(vfs().mounted_packs(), (std::vector<std::string>{other}));
}

TEST_F(VfsTest, RefusesPacksWithUnsafeEntriesOrBrokenFiles) {
    // The last name has a NUL inside, so its length of 14 is given; otherwise the string would end
    // at `sh`.
    const std::vector<std::string> bad_names = {
        "../evil.txt", "/abs.txt",        "shaders/../../evil.txt", "shaders\\a.txt",
        "C:/evil.txt", "shaders/./a.txt", "shaders//a.txt",         std::string("sh\0aders/a.txt", 14)};
    int n = 0;
    for (const std::string& bad : bad_names) {
        SCOPED_TRACE(bad);
        const std::string pack = dir / ("bad" + std::to_string(n++) + ".pck");
        // An entry with a good name comes first, so a pack mounted in part would turn
        // shaders/a.txt into `evil`, which the last check of this test would catch.
        ASSERT_TRUE(write_stored_zip(pack, {{"shaders/a.txt", "evil"}, {bad, "evil"}}));
        EXPECT_FALSE(lx::validate_pack_file(pack));
        EXPECT_FALSE(vfs().mount_pack(pack));
    }

    const std::string good = dir / "good.pck";
    ASSERT_TRUE(write_stored_zip(good, {{"shaders/a.txt", "evil"}}));
    const std::string zip_bytes = lx_test::read_file(good);
    // The good pack is 128 bytes: 47 for the entry, 59 for the directory, 22 for the end record.
    // Dropping 8 leaves 14 bytes of the end record; keeping the first 40 plus the last 22 leaves a
    // whole end record that names a directory no longer there.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"not_zip.pck", "just some text, no archive here"},
        {"empty.pck", ""},
        {"truncated.pck", zip_bytes.substr(0, zip_bytes.size() - 8)},
        {"no_directory.pck", zip_bytes.substr(0, 40) + zip_bytes.substr(zip_bytes.size() - 22)},
    };
    for (const auto& [name, bytes] : broken) {
        SCOPED_TRACE(name);
        write_file(dir / name, bytes);
        EXPECT_FALSE(vfs().mount_pack(dir / name));
    }
    EXPECT_FALSE(vfs().mount_pack(dir / "does_not_exist.pck"));

    EXPECT_TRUE(vfs().mounted_packs().empty());
    EXPECT_EQ(text("shaders/a.txt"), "data-a");
}

TEST_F(VfsTest, RefusesUnsafeVirtualPaths) {
    for (const char* p : {"../data/shaders/a.txt", "shaders/../shaders/a.txt", "shaders\\a.txt",
                          "shaders/./a.txt", "C:shaders/a.txt", ""}) {
        SCOPED_TRACE(p);
        std::string s;
        EXPECT_FALSE(vfs().read_text(p, s));
        if (*p) {
            EXPECT_FALSE(vfs().exists(p));
        }
    }
    EXPECT_TRUE(vfs().exists("shaders/a.txt"));
    EXPECT_TRUE(vfs().exists("/shaders/a.txt"));
    EXPECT_FALSE(vfs().exists("shaders/none.txt"));
}

// Packs built by a real archiver (deflate, extra fields) mount the same way.
TEST_F(VfsTest, MountsADeflatedArchiveFromTheZipTool) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip tool not installed";
    // One repeated character makes the zip tool deflate the entry instead of storing it.
    write_file(dir / "src/shaders/a.txt", std::string(5000, 'z'));
    const std::string cmd = "cd '" + (dir / "src") + "' && zip -q -r -9 '" + (dir / "real.pck") + "' shaders";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(vfs().mount_pack(dir / "real.pck"));
    EXPECT_EQ(text("shaders/a.txt"), std::string(5000, 'z'));
}

// PhysFS finds the central directory right before the end record (cd_offset only tells it how much
// data was prepended), so that is the directory whose names must be checked, whatever cd_offset says.
TEST_F(VfsTest, RefusesAPackWhoseDirectoryOffsetPointsAtACleanDecoy) {
    const std::string plain = dir / "plain.pck";
    ASSERT_TRUE(write_stored_zip(plain, {{"../evil.txt", "evil"}}));
    const std::string z = lx_test::read_file(plain);
    // The bytes go through unsigned char first: where char is signed, a byte of 0x80 or more would
    // otherwise sign-extend into the higher bytes.
    auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(z[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(z[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(z[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(z[at + 3])) << 24;
    };
    // The end record is 22 bytes when it has no comment, as here; it holds the directory size at
    // byte 12 and the directory offset at byte 16.
    const size_t eocd = z.size() - 22;
    const uint32_t cd_size = le32(eocd + 12), cd_offset = le32(eocd + 16);
    const std::string locals = z.substr(0, cd_offset), real_cd = z.substr(cd_offset, cd_size);
    std::string decoy_cd = real_cd;
    // Both names are 11 characters, so the decoy has the same size as the real directory and its
    // length fields stay right.
    decoy_cd.replace(decoy_cd.find("../evil.txt"), 11, "xx/evil.txt");
    // [padding][entries][clean decoy][real directory][end record naming the decoy]
    std::string end = z.substr(eocd);
    // Here the entry takes 45 bytes and a directory 57, so the decoy starts at 57 + 45 = 102, the
    // real directory at 159 and the end record at 216. PhysFS takes 216 - 57 - 102 = 57 bytes as
    // prepended, which is just the padding, so the real directory's entry offset of 0 still lands
    // on the entry.
    std::string crafted = std::string(cd_size, '\0') + locals + decoy_cd + real_cd;
    const uint32_t decoy_at = cd_size + cd_offset;
    for (int i = 0; i < 4; ++i) end[16 + i] = static_cast<char>((decoy_at >> (8 * i)) & 0xFF);
    crafted += end;
    write_file(dir / "decoy.pck", crafted);

    EXPECT_FALSE(lx::validate_pack_file(dir / "decoy.pck"));
    EXPECT_FALSE(vfs().mount_pack(dir / "decoy.pck"))
        << "the mounted tree holds " << ::testing::PrintToString(vfs().list("/"));
    EXPECT_TRUE(vfs().mounted_packs().empty());
}

// A small pack must never be able to take gigabytes at every start: what its entries declare they
// inflate to is bounded, in all and against the pack's own size, before anything is mounted.
TEST_F(VfsTest, RefusesPacksThatInflatePastTheBoundsBeforeMounting) {
    const std::string zeros(8 << 20, '\0');  // 8 MiB of zeros deflate to a few KB
    // `mounted` is the expected verdict of both validate_pack_file and mount_pack; `data` in
    // first_bytes means the read fell back to the data folder's `data-a`.
    struct Case {
        const char* name;
        std::vector<lx_test::ZipEntry> entries;
        bool mounted;
        std::string first_bytes;  // of shaders/a.txt afterwards
    };
    // In the last two cases each stream inflates to the single byte `x`, so the refusal has to
    // come from the declared sizes. 2 GiB is shifted as int64_t because it doesn't fit an int.
    const Case cases[] = {
        {"ordinary deflated text",
         {lx_test::deflated_entry("shaders/a.txt", std::string(4000, 'a'))},
         true,
         "aaaa"},
        {"tiny pack under the floor",
         {lx_test::deflated_entry("shaders/a.txt", std::string(200000, 'b'))},
         true,
         "bbbb"},
        {"inflates 1000x its size", {lx_test::deflated_entry("shaders/a.txt", zeros)}, false, "data"},
        {"declares 2 GiB", {lx_test::deflated_entry("shaders/a.txt", "x", int64_t(2) << 30)}, false, "data"},
        {"many entries, 600 MiB in all",
         {lx_test::deflated_entry("shaders/a.txt", "x", 300 << 20),
          lx_test::deflated_entry("shaders/b.txt", "x", 300 << 20)},
         false,
         "data"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pack = dir / ("bomb" + std::to_string(n++) + ".pck");
        ASSERT_TRUE(lx_test::write_zip(pack, c.entries));
        std::string reason;
        lx::PackInfo info;
        EXPECT_EQ(lx::validate_pack_file(pack, &reason, &info), c.mounted) << reason;
        // This needs the refusal to come from the size bounds and not from some other fault in the
        // pack.
        EXPECT_EQ(info.too_large, !c.mounted);
        EXPECT_EQ(vfs().mount_pack(pack), c.mounted);
        EXPECT_EQ(vfs().mounted_packs().empty(), !c.mounted);
        EXPECT_EQ(text("shaders/a.txt").substr(0, 4), c.first_bytes);
        // Without a restart, a pack accepted in one case would still serve shaders/a.txt in the
        // next.
        vfs().shutdown();
        ASSERT_TRUE(vfs().init(dir / "data"));
    }
}

// An entry whose deflated stream holds more than it declares is read up to its declared size only.
TEST_F(VfsTest, AnEntryIsNeverReadPastItsDeclaredSize) {
    const std::string pack = dir / "liar.pck";
    ASSERT_TRUE(
        lx_test::write_zip(pack, {lx_test::deflated_entry("shaders/a.txt", std::string(200000, 'z'), 1000)}));
    ASSERT_TRUE(vfs().mount_pack(pack));
    std::vector<uint8_t> bytes;
    // The return value is left unchecked: a failed read and a cut-off one both meet the bound of
    // 1000 bytes, declared for a stream of 200000.
    vfs().read_bytes("shaders/a.txt", bytes);
    EXPECT_LE(bytes.size(), 1000u);
}
