// The Windows resources of quenzel.exe and quenzel-demo.exe
// (resources/windows): the application icon as resource 101 (IDI_APP) in the
// five sizes of resources/icons, and the manifest, whose UTF-8 code page this
// test program, which carries the same manifest, runs with.
#include <windows.h>

#include <gtest/gtest.h>

#include <QFile>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "resource.h"

namespace {

// A path of the build machine as the program under test sees it: a Unix path
// is on Wine's drive Z:, the Unix root.
std::wstring programPath(const char *path)
{
    std::string windows = path[0] == '/' ? std::string("Z:") + path : std::string(path);
    return std::wstring(windows.begin(), windows.end());
}

// An executable's resources, without running it.
struct ResourceModule {
    HMODULE module;
    explicit ResourceModule(const char *path)
        : module(LoadLibraryExW(programPath(path).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~ResourceModule()
    {
        if (module)
            FreeLibrary(module);
    }
    ResourceModule(const ResourceModule &) = delete;
    ResourceModule &operator=(const ResourceModule &) = delete;

    // The bytes of a resource; empty when it is not there.
    std::string bytes(const wchar_t *type, int id) const
    {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const void *data = loaded ? LockResource(loaded) : nullptr;
        if (!data)
            return std::string();
        return std::string(static_cast<const char *>(data), SizeofResource(module, found));
    }
};

// An icon group resource (RT_GROUP_ICON): a header, then one entry per size.
#pragma pack(push, 2)
struct IconGroupHeader {
    std::uint16_t reserved;
    std::uint16_t type;  // 1: icons
    std::uint16_t count;
};
struct IconGroupEntry {
    std::uint8_t width;  // 0: 256
    std::uint8_t height;
    std::uint8_t colours;
    std::uint8_t reserved;
    std::uint16_t planes;
    std::uint16_t bitsPerPixel;
    std::uint32_t bytes;
    std::uint16_t iconId;  // the RT_ICON resource of this size
};
#pragma pack(pop)

const char *const programs[] = {QUENZEL_PROGRAM, QUENZEL_DEMO, QUENZEL_CLI};
constexpr unsigned codePageUtf8 = 65001;

TEST(WindowsResources, IconInTheFiveSizesAsResource101)
{
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        const ResourceModule exe(program);
        ASSERT_NE(exe.module, nullptr) << "cannot read the executable";
        const std::string group = exe.bytes(RT_GROUP_ICON, IDI_APP);
        ASSERT_GE(group.size(), sizeof(IconGroupHeader)) << "no icon group " << IDI_APP;
        IconGroupHeader header;
        std::memcpy(&header, group.data(), sizeof header);
        EXPECT_EQ(header.type, 1);
        ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));
        std::set<int> sides;
        for (int i = 0; i < header.count; ++i) {
            IconGroupEntry entry;
            std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
            const int side = entry.width == 0 ? 256 : entry.width;
            SCOPED_TRACE(side);
            sides.insert(side);
            EXPECT_EQ(entry.height == 0 ? 256 : entry.height, side);
            EXPECT_EQ(entry.bitsPerPixel, 32);
            const std::string picture = exe.bytes(RT_ICON, entry.iconId);
            EXPECT_EQ(picture.size(), entry.bytes);
            // The 256-pixel picture is the PNG file itself; the others are
            // bitmaps of their size (BITMAPINFOHEADER: width, then twice the
            // height for colour and mask).
            if (side == 256) {
                QFile png(QStringLiteral(QUENZEL_ICONS "/quenzel-256.png"));
                ASSERT_TRUE(png.open(QIODevice::ReadOnly));
                EXPECT_TRUE(picture == png.readAll().toStdString()) << "not resources/icons/quenzel-256.png";
            } else {
                ASSERT_GE(picture.size(), sizeof(BITMAPINFOHEADER));
                BITMAPINFOHEADER bitmap;
                std::memcpy(&bitmap, picture.data(), sizeof bitmap);
                EXPECT_EQ(bitmap.biWidth, side);
                EXPECT_EQ(bitmap.biHeight, 2 * side);
            }
        }
        EXPECT_EQ(sides, (std::set<int>{16, 24, 32, 48, 256}));
        // What the shell does with it: an icon of the size asked for.
        HICON icon = static_cast<HICON>(LoadImageW(exe.module, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 48, 48, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        ASSERT_NE(GetObjectW(info.hbmColor, sizeof colour, &colour), 0);
        EXPECT_EQ(colour.bmWidth, 48);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST(WindowsResources, ManifestAsksForUtf8)
{
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        const ResourceModule exe(program);
        ASSERT_NE(exe.module, nullptr);
        const std::string manifest = exe.bytes(RT_MANIFEST, 1);
        ASSERT_FALSE(manifest.empty()) << "no manifest (RT_MANIFEST 1)";
        EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
        EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    }
}

// The manifest's effect, in this program: the local 8-bit encoding ("ANSI")
// is UTF-8, so a path with any character converts to it and back unchanged.
TEST(WindowsResources, ProgramsWithTheManifestRunWithUtf8)
{
    EXPECT_EQ(GetACP(), codePageUtf8);
    const QString path = QString::fromUtf8("C:\\users\\alex\\Downloads\\\u2603 \u56fa\u4ef6 m\u00f6re.hex");
    EXPECT_EQ(path.toLocal8Bit(), path.toUtf8());
    EXPECT_EQ(QString::fromLocal8Bit(path.toUtf8()), path);
}

}  // namespace
