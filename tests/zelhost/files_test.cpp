/* Path ids, folder and file creation, text writing, handles. */
#include "helpers.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace zt;

namespace {

// Exercises the host's file functions against real files in a fresh temporary folder for each
// test. SetUp creates the folder and registers it, and the resulting id is the starting point for
// making folders and files. Results are checked twice, by what the host returns and by reading the
// disk directly through read and exists. TearDown deletes the folder before the base class
// finishes.
class Files : public LeakCheck {
protected:
    std::string root;
    int16_t id = 0;
    void SetUp() override {
        LeakCheck::SetUp();
        char tmpl[] = "/tmp/zelhost_files_XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        id = zelhost_register_folder(root.c_str());
        // 0 is what registration returns for a folder it can't register, so a usable id is above
        // it.
        ASSERT_GT(id, 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root + "'";
        (void)system(cmd.c_str());
        LeakCheck::TearDown();
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    /* What path_writefile of the bridge does. */
    static HostError write_file(int16_t path, const char *name, const char *text) {
        HostFile *f = nullptr;
        HostError err = host_path_create_file(name, path, 0x54455854, &f);
        if (err != HOST_ERR_NONE) return err;
        HostHandle h = host_handle_new(0);
        // The extra byte is the closing zero, which is where host_file_write_text stops.
        host_handle_from_bytes(text, h, static_cast<int64_t>(strlen(text)) + 1);
        err = host_file_write_text(f, h, 1);
        host_handle_free(h);
        // The position after writing is the length of the new text, and setting the end there cuts
        // off what an older file had beyond it. Writing "short\n" over a 25-byte text leaves the
        // position at 6.
        int64_t pos = -1;
        host_file_position(f, &pos);
        host_file_set_end(f, pos);
        host_file_close(f);
        return err;
    }
};

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

} // namespace

TEST_F(Files, PathIdsMapToFolders) {
    EXPECT_EQ(zelhost_register_folder(root.c_str()), id) << "one id per folder";
    // Another spelling of the same folder must give the same id, so ids can be compared to compare
    // folders.
    EXPECT_EQ(zelhost_register_folder((root + "/.").c_str()), id);
    EXPECT_STREQ(zelhost_folder_of(id), root.c_str());
    EXPECT_EQ(zelhost_folder_of(0), nullptr);
    EXPECT_EQ(zelhost_folder_of(-1), nullptr);
    EXPECT_EQ(zelhost_folder_of(32000), nullptr);
    EXPECT_EQ(zelhost_register_folder((root + "/missing").c_str()), 0);
    EXPECT_EQ(zelhost_register_folder(nullptr), 0);

    char buf[2048];
    // An empty name stands for the folder itself, and no slash is added at the end.
    ASSERT_EQ(host_path_to_name(id, "", buf), HOST_ERR_NONE);
    EXPECT_EQ(std::string(buf), "zelhost:" + root);
    ASSERT_EQ(host_path_to_name(id, "file.txt", buf), HOST_ERR_NONE);
    EXPECT_EQ(std::string(buf), "zelhost:" + root + "/file.txt");
    // Filled first, so that the empty string afterwards is seen to come from the failing call.
    strcpy(buf, "junk");
    EXPECT_EQ(host_path_to_name(0, "", buf), HOST_ERR_GENERIC);
    EXPECT_STREQ(buf, "");
    /* a name that would not fit is refused, not cut or overflowed */
    std::string huge(3000, 'n');
    EXPECT_EQ(host_path_to_name(id, huge.c_str(), buf), HOST_ERR_GENERIC);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(host_path_to_name(id, "", nullptr), HOST_ERR_INVALID_PTR);
}

TEST_F(Files, ApplicationFolderDefaultsToTheProgramsFolderAndCanBeSet) {
    int16_t app = host_app_path();
    ASSERT_GT(app, 0);
    char exe[4096];
    // readlink does not write a closing zero, hence the byte kept free and the zero set by hand
    // below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string folder(exe);
    // Cuts at the last slash, which leaves the folder without a slash at the end.
    folder.resize(folder.rfind('/'));
    char buf[2048];
    ASSERT_EQ(host_path_to_name(app, "", buf), HOST_ERR_NONE);
    EXPECT_EQ(std::string(buf), "zelhost:" + folder);
    EXPECT_NE(strstr(buf, ":/"), nullptr);

    EXPECT_EQ(zelhost_set_app_folder(root.c_str()), HOST_ERR_NONE);
    EXPECT_EQ(host_app_path(), id);
    // A refused folder must leave the earlier choice in force.
    EXPECT_EQ(zelhost_set_app_folder((root + "/missing").c_str()), HOST_ERR_GENERIC);
    EXPECT_EQ(host_app_path(), id);
    // The setting lives in the host and not in the fixture, so the default is put back for
    // whatever runs next.
    EXPECT_EQ(zelhost_set_app_folder(folder.c_str()), HOST_ERR_NONE);
    EXPECT_EQ(host_app_path(), app);
}

TEST_F(Files, FoldersAreMadeOrReusedInsideTheirFolder) {
    int16_t sub = 0;
    ASSERT_EQ(host_path_make_folder(id, "sub", &sub), HOST_ERR_NONE);
    EXPECT_GT(sub, 0);
    EXPECT_NE(sub, id);
    EXPECT_STREQ(zelhost_folder_of(sub), (root + "/sub").c_str());
    int16_t again = 0;
    ASSERT_EQ(host_path_make_folder(id, "sub", &again), HOST_ERR_NONE);
    // Making a folder that exists succeeds and gives the id it already has.
    EXPECT_EQ(again, sub);
    int16_t deeper = 0;
    ASSERT_EQ(host_path_make_folder(sub, "deeper", &deeper), HOST_ERR_NONE);
    EXPECT_TRUE(exists(root + "/sub/deeper"));

    /* names that are not leaf names never reach the file system */
    for (const char *bad : {"", ".", "..", "a/b", "../escape", "/abs", "x/"}) {
        // A known value, to show that a refused name leaves the out parameter untouched.
        int16_t out = 123;
        EXPECT_EQ(host_path_make_folder(sub, bad, &out), HOST_ERR_GENERIC) << bad;
        EXPECT_EQ(out, 123) << bad;
    }
    // The bad names were tried inside sub, so "../escape" would have landed in root and "a/b"
    // would have needed sub/a.
    EXPECT_FALSE(exists(root + "/escape"));
    EXPECT_FALSE(exists(root + "/sub/a"));
    int16_t out = 0;
    EXPECT_NE(host_path_make_folder(id, nullptr, &out), HOST_ERR_NONE);
    EXPECT_NE(host_path_make_folder(0, "x", &out), HOST_ERR_NONE);
    EXPECT_NE(host_path_make_folder(id, "x", nullptr), HOST_ERR_NONE);
    /* an existing file of that name is not a folder */
    ASSERT_EQ(write_file(id, "plain", "x"), HOST_ERR_NONE);
    EXPECT_EQ(host_path_make_folder(id, "plain", &out), HOST_ERR_GENERIC);
}

TEST_F(Files, TextIsWrittenUpToItsZeroAndTheEndIsSetByTheWriter) {
    ASSERT_EQ(write_file(id, "out.txt", "a much longer first text\n"), HOST_ERR_NONE);
    EXPECT_EQ(read(root + "/out.txt"), "a much longer first text\n");
    ASSERT_EQ(write_file(id, "out.txt", "short\n"), HOST_ERR_NONE);
    EXPECT_EQ(read(root + "/out.txt"), "short\n") << "set_end cut the older, longer text";

    /* opening does not truncate: without set_end the old tail stays */
    HostFile *f = nullptr;
    ASSERT_EQ(host_path_create_file("out.txt", id, 0, &f), HOST_ERR_NONE);
    // One more file than files0 is open between creating and closing, so the host's count follows
    // real use.
    EXPECT_EQ(zelhost_open_files(), files0 + 1);
    HostHandle h = host_handle_new(0);
    const char bytes[] = "AB\0CD";
    // Six bytes go in: AB, a zero, CD and the literal's own closing zero. The handle keeps them
    // all, though only the first two get written.
    ASSERT_EQ(host_handle_from_bytes(bytes, h, sizeof bytes), HOST_ERR_NONE);
    EXPECT_EQ(host_handle_size(h), static_cast<int64_t>(sizeof bytes));
    ASSERT_EQ(host_file_write_text(f, h, 1), HOST_ERR_NONE);
    int64_t pos = -1;
    ASSERT_EQ(host_file_position(f, &pos), HOST_ERR_NONE);
    EXPECT_EQ(pos, 2) << "writing stops at the zero byte";
    host_file_close(f);
    // AB replaced the first two bytes of "short\n" and the other four stayed.
    EXPECT_EQ(read(root + "/out.txt"), "ABort\n");

    /* set_end can extend with zero bytes */
    ASSERT_EQ(host_path_create_file("out.txt", id, 0, &f), HOST_ERR_NONE);
    ASSERT_EQ(host_file_set_end(f, 8), HOST_ERR_NONE);
    // A negative end is refused and the file keeps the 8 bytes just set.
    EXPECT_EQ(host_file_set_end(f, -1), HOST_ERR_GENERIC);
    host_file_close(f);
    // The length is given because a plain literal would end at the first zero byte; the 6 old
    // bytes are followed by two zeros.
    EXPECT_EQ(read(root + "/out.txt"), std::string("ABort\n\0\0", 8));
    host_handle_free(h);

    for (const char *bad : {"", ".", "..", "a/b", "../evil.txt"}) {
        HostFile *none = nullptr;
        EXPECT_EQ(host_path_create_file(bad, id, 0, &none), HOST_ERR_GENERIC) << bad;
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_FALSE(exists(root + "/../evil.txt"));
    HostFile *none = nullptr;
    EXPECT_NE(host_path_create_file("x", 0, 0, &none), HOST_ERR_NONE);
    EXPECT_NE(host_path_create_file("x", id, 0, nullptr), HOST_ERR_NONE);
    EXPECT_NE(host_file_write_text(nullptr, nullptr, 1), HOST_ERR_NONE);
    EXPECT_NE(host_file_position(nullptr, &pos), HOST_ERR_NONE);
    EXPECT_NE(host_file_set_end(nullptr, 0), HOST_ERR_NONE);
    EXPECT_NE(host_file_close(nullptr), HOST_ERR_NONE);
}

TEST_F(Files, HandlesHoldBytes) {
    HostHandle h = host_handle_new(16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(host_handle_size(h), 16);
    // A handle points to a pointer to its bytes, and a new one is filled with zeros.
    for (int i = 0; i < 16; i++) EXPECT_EQ((*h)[i], 0);
    std::string big(10000, 'z');
    ASSERT_EQ(host_handle_from_bytes(big.data(), h, static_cast<int64_t>(big.size())), HOST_ERR_NONE);
    EXPECT_EQ(host_handle_size(h), 10000);
    // Goes through *h again instead of a saved pointer, since growing from 16 to 10000 bytes may
    // move the storage.
    EXPECT_EQ(std::string(*h, 10000), big);
    // Null with a positive size is an error that leaves the contents alone, while null with size 0
    // below empties the handle.
    EXPECT_EQ(host_handle_from_bytes(nullptr, h, 5), HOST_ERR_INVALID_PTR);
    EXPECT_EQ(host_handle_size(h), 10000);
    ASSERT_EQ(host_handle_from_bytes(nullptr, h, 0), HOST_ERR_NONE);
    EXPECT_EQ(host_handle_size(h), 0);
    host_handle_free(h);
    host_handle_free(h); /* freed already: ignored */
    host_handle_free(nullptr);
    EXPECT_EQ(host_handle_size(nullptr), 0);
    EXPECT_EQ(host_handle_new(-1), nullptr);
}
