/*
 * Builds card image files with the host's file-system tools, reads single files back out of them,
 * and plugs them into the test root through the sdcard tool. card_make first stages the wanted
 * files in a sibling ".files" folder and sizes an empty image. It then formats the image: vfat is
 * formatted and then filled file by file with mcopy, while ext types are formatted and filled in
 * one mke2fs run from the staged folder. Every tool run goes through tk_test_run and must return
 * 0.
 */
#include "card_image.h"

#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Returns the first executable copy found in the sbin and bin folders, so tools installed outside
// the test's PATH still run; otherwise it returns the bare name.
std::string tool(const std::string &name)
{
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0)
            return std::string(dir) + "/" + name;
    return name;
}

void run(const std::vector<std::string> &argv, std::string *out = nullptr)
{
    std::string text;
    // MTOOLS_SKIP_CHECK=1 makes the mtools skip their drive sanity check.
    int rc = tk_test_run(argv, &text, {"MTOOLS_SKIP_CHECK=1"});
    EXPECT_EQ(rc, 0) << argv[0] << ": " << text;
    if (out)
        *out = text;
}

} // namespace

void card_make(const std::string &image, const std::string &fstype, const std::map<std::string, std::string> &files,
               int size_mb)
{
    std::string dir = image + ".files";
    std::filesystem::remove_all(dir);
    std::filesystem::remove(image);
    std::filesystem::create_directories(dir);
    for (auto &f : files)
        tk_test_write(dir + "/" + f.first, f.second);
    tk_test_write(image, "");
    // The cast to off_t comes before the shift, so the result does not overflow int; the default
    // 16 gives 16 << 20 = 16777216 bytes.
    ASSERT_EQ(truncate(image.c_str(), (off_t)size_mb << 20), 0);
    if (fstype == "vfat") {
        run({tool("mkfs.vfat"), "-n", "CAMCARD", image});
        for (auto &f : files)
            run({tool("mcopy"), "-i", image, dir + "/" + f.first, "::/" + f.first});
    } else {
        // The -d option fills the new file system from the staged folder, so no copy step follows.
        run({tool("mke2fs"), "-F", "-q", "-t", fstype, "-L", "CAMCARD", "-d", dir, image});
    }
}

std::string card_read(const std::string &image, const std::string &fstype, const std::string &name)
{
    std::string text;
    int rc = fstype == "vfat" ? tk_test_run({tool("mtype"), "-i", image, "::/" + name}, &text, {"MTOOLS_SKIP_CHECK=1"})
                              : tk_test_run({tool("debugfs"), "-R", "cat /" + name, image}, &text);
    // debugfs reports an absent file in its output, so its text is searched as well as its return
    // code.
    if (rc != 0 || (fstype != "vfat" && text.find("File not found") != std::string::npos))
        return "<missing>";
    if (fstype != "vfat" && text.compare(0, 7, "debugfs") == 0)
        text = text.substr(text.find('\n') + 1); // the tool's banner
    return text;
}

std::string in_root(const std::string &path)
{
    return tk_test_root() + path;
}

void card_insert(const std::string &image, const std::string &name)
{
    run({tk_test_tool("sdcard"), "insert", image, name});
}

void card_remove(const std::string &name)
{
    run({tk_test_tool("sdcard"), "remove", name});
}
