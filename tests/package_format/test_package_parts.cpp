// The parts of a package check that a command line cannot reach one by one:
// versions, the fit to an identified instrument, the manifest's rules, the
// signature's two forms and the private copy a download sends from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "package/manifest.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/versions.h"
#include "protocol/image_check.h"
#include "protocol/image_file.h"
#include "tests/package_format/package_maker.h"

namespace halvane {
namespace {

// A row's order is 0 for equal versions, 1 when the first is newer, -1 when it is older. Parts
// compare as numbers, so 2.10 is above 2.9, which a comparison of the texts would turn round. A
// part left out counts as zero (2.1 equals 2.1.0), and a tail such as -rc1 is ignored.
TEST(PackageVersions, CompareAsDottedNumbersAfterLeadingLetters) {
    struct Case {
        const char* a;
        const char* b;
        // Nothing means that one of the two holds no number to compare. It must stay apart from 0,
        // or an unreadable version would pass for an equal one.
        std::optional<int> order;
    };
    const Case cases[] = {
        {"V2.10", "2.10", 0},    {"V2.10", "2.9", 1},           {"2.1", "2.10", -1},
        {"2.1", "2.1.0", 0},     {"1.99", "2.00", -1},          {"V3", "2.99.99", 1},
        {"2.4.0-rc1", "2.4", 0}, {"???", "2.00", std::nullopt}, {"2.00", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

TEST(PackageFit, TheInstrumentMustBeTheModelWithABootloaderNewEnough) {
    // One manifest serves all rows and the instrument varies, so a refusal comes from the field in
    // which the row departs from MERIDOXA, QZ999 and a bootloader of at least 2.00.
    Manifest manifest;
    manifest.name = "QZ305 release";
    manifest.version = "2.4.0";
    manifest.manufacturer = "MERIDOXA";
    manifest.model = "QZ999";
    manifest.minBootloaderVersion = "2.00";
    struct Case {
        const char* manufacturer;
        const char* model;
        const char* bootloader;
        std::optional<std::string> says;  // nothing: it fits
    };
    // A bootloader equal to the minimum fits. The manufacturer is named in the refusal when it
    // differs; with the same manufacturer the models are enough. A version that cannot be read is
    // refused, not let through.
    const Case cases[] = {
        {"MERIDOXA", "QZ999", "V2.10", std::nullopt},
        {"MERIDOXA", "QZ999", "2.00", std::nullopt},
        {"MERIDOXA", "QZ305", "V2.10",
         "This package is for QZ999; the instrument is a QZ305. Use a package made for the QZ305 "
         "(this one is \"QZ305 release\" 2.4.0)."},
        {"OTHERCO", "QZ999", "V2.10",
         "This package is for MERIDOXA QZ999; the instrument is a "
         "OTHERCO QZ999."},
        {"MERIDOXA", "QZ999", "V1.90",
         "This package needs bootloader 2.00 or later; the instrument has V1.90. Upgrade its "
         "bootloader first"},
        {"MERIDOXA", "QZ999", "???", "the instrument's bootloader version \"???\" cannot be read"},
    };
    for (const Case& c : cases) {
        InstrumentInfo info;
        info.manufacturer = c.manufacturer;
        info.model = c.model;
        info.bootloaderVersion = c.bootloader;
        const auto mismatch = PackageMismatch(manifest, info);
        // Stops here on a difference, because the search below dereferences the mismatch whenever
        // a text is expected.
        ASSERT_EQ(mismatch.has_value(), c.says.has_value()) << c.model << " " << c.bootloader;
        if (c.says) {
            EXPECT_NE(mismatch->find(*c.says), std::string::npos) << *mismatch;
        }
    }
    // Without a minimum the bootloader version does not matter: V0.1, far below the 2.00 used
    // above, is accepted.
    manifest.minBootloaderVersion.reset();
    InstrumentInfo old;
    old.manufacturer = "MERIDOXA";
    old.model = "QZ999";
    old.bootloaderVersion = "V0.1";
    EXPECT_EQ(PackageMismatch(manifest, old), std::nullopt);
}

TEST(PackageManifest, RefusesWhatCouldMisleadTheDownload) {
    // 64 times the digit a has the form of a SHA-256, so the rows that use it are not refused for
    // their hash.
    const std::string hash(64, 'a');
    // Wraps the image entries in a manifest that is otherwise complete. An empty text gives an
    // empty images array, which is the "no images" row.
    const auto with = [&](const std::string& images) {
        return R"({"format":1,"name":"n","version":"1","manufacturer":"M","model":"QZ305","images":[)" +
               images + "]}";
    };
    const auto image = [&](const std::string& target, const std::string& file) {
        return R"({"target":")" + target + R"(","file":")" + file + R"(","size":10,"sha256":")" +
               hash + "\"}";
    };
    struct Case {
        const char* what;
        std::string text;
        const char* says;  // nullptr: accepted
    };
    // The good row lists ext-sensor before boot, so that finding boot first shows the parser's
    // sorting. The size 67108865 is 64 * 1024 * 1024 + 1, one byte above the limit.
    const Case cases[] = {
        {"good", with(image("ext-sensor", "b.mot") + "," + image("boot", "a.mot")), nullptr},
        {"a target twice", with(image("main", "a.mot") + "," + image("main", "b.mot")),
         "the target main is given more than once"},
        {"an unknown target", with(image("sensor", "a.mot")), "\"target\" is not one of"},
        {"a folder", with(image("main", "fw/a.mot")), "names a folder"},
        {"a Windows folder", with(image("main", "fw\\\\a.mot")), "names a folder"},
        {"a drive", with(image("main", "C:a.mot")), "names a drive"},
        {"a control character", with(image("main", "a\\u0007.mot")), "control character"},
        {"an empty name", with(image("main", "")), "\"file\" is missing"},
        {"a short hash", with(R"({"target":"main","file":"a","size":1,"sha256":"abc"})"),
         "\"sha256\" is missing or not 64 hex digits"},
        {"a size above 64 MiB",
         with(R"({"target":"main","file":"a","size":67108865,"sha256":")" + hash + "\"}"),
         "above the 64 MiB"},
        {"no images", with(""), "\"images\" is missing or empty"},
        {"no model", R"({"format":1,"name":"n","version":"1","manufacturer":"M","images":[]})",
         "\"model\" is missing"},
        {"not JSON", "{\"format\":1,", "not valid JSON"},
    };
    for (const Case& c : cases) {
        const ManifestParse parsed = ParseManifest(c.text);
        if (c.says == nullptr) {
            // Fatal, as the next two lines look into the manifest; the parser's own problem text
            // is printed with the failure.
            ASSERT_TRUE(parsed.manifest) << c.what << ": " << parsed.problem;
            ASSERT_EQ(parsed.manifest->images.size(), 2u);
            EXPECT_EQ(parsed.manifest->images[0].target, TARGET_BOOT);  // in target order
        } else {
            EXPECT_FALSE(parsed.manifest) << c.what;
            EXPECT_NE(parsed.problem.find(c.says), std::string::npos)
                << c.what << ": " << parsed.problem;
        }
    }
}

// What CNG is given in place of the DER: r and s, 32 bytes each.
TEST(PackageSignature, DerSignaturesBecomeFixedWidthRAndS) {
    using namespace std::string_literals;
    // A 32-byte number whose first byte is 0x01: the top bit is clear, so DER needs no zero byte
    // in front of it. The s suffix used here and below keeps zero bytes that a plain literal would
    // end at.
    const std::string r32 = "\x01"s + std::string(31, '\x22');
    struct Case {
        const char* what;
        std::string der;
        std::optional<std::string> raw;
    };
    // In the first row r is 00 80: DER integers are signed, so 0x80 needs the leading zero, which
    // is dropped before padding to 32 bytes. A lone 80 is therefore negative and refused. A number
    // of 33 significant bytes does not fit, and the outer length must match exactly: the last two
    // rows have one byte too many and one too few for their length of 6.
    const Case cases[] = {
        {"short numbers are padded", "\x30\x07\x02\x02\x00\x80\x02\x01\x05"s,
         std::string(31, '\0') + "\x80"s + std::string(31, '\0') + "\x05"s},
        {"a full-width number", "\x30\x25\x02\x20"s + r32 + "\x02\x01\x07"s,
         r32 + std::string(31, '\0') + "\x07"s},
        {"a number too wide", "\x30\x26\x02\x21\x01"s + std::string(32, '\x01') + "\x02\x01\x07"s,
         std::nullopt},
        {"a negative number", "\x30\x06\x02\x01\x80\x02\x01\x05"s, std::nullopt},
        {"bytes after it", "\x30\x06\x02\x01\x01\x02\x01\x05\x00"s, std::nullopt},
        {"cut short", "\x30\x06\x02\x01\x01\x02\x01"s, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RawEcdsaSignature(c.der), c.raw) << c.what;
}

TEST(PackageSignature, OpensslSignaturesVerifyOverTheExactBytes) {
    const test::TempFolder folder;
    test::MakeKeyPair(folder, "k");
    // A key file that was not written reads as an empty text here, and the assertion on the next
    // line then stops the test.
    const auto der = DerFromPem(test::ReadIfPresent(folder / "k.pem").value_or(""), "PUBLIC KEY");
    ASSERT_TRUE(der);
    EXPECT_EQ(PublicKeyProblem(*der), std::nullopt);
    const std::string manifest = "{\"format\": 1}\n";
    const std::string signature = test::OpensslSign(folder, folder / "k.key", manifest);
    EXPECT_TRUE(VerifySignature(*der, manifest, signature));
    // The same JSON with one more space before the line end. It would parse to the same values,
    // but the signature covers the bytes and no longer holds.
    EXPECT_FALSE(VerifySignature(*der, "{\"format\": 1} \n", signature));
    // A real OpenSSL signature also passes the DER conversion: 32 bytes of r and 32 of s. A
    // refusal would show as size 0.
    EXPECT_EQ(RawEcdsaSignature(signature).value_or("").size(), 64u);
}

// The download sends from a file: the checked bytes, private, gone afterwards.
TEST(PackageImageForSending, APrivateCopyOfTheCheckedBytes) {
    PackageImage image;
    image.file = "MainFirmware.mot";
    image.bytes = test::SrecText(20, 3);
    // Declared outside the block below, so that the paths are still known when the copy has been
    // destroyed and its removal can be checked.
    std::string path, folder;
    {
        std::string problem;
        const auto copy = ImageForSending(image, problem);
        ASSERT_TRUE(copy) << problem;
        path = copy->Path();
        folder = std::filesystem::path(path).parent_path().string();
        // The copy keeps the image's own file name; what makes its path private is the folder
        // around it.
        EXPECT_EQ(std::filesystem::path(path).filename(), "MainFirmware.mot");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions: read and write for the owner
        // alone, and 0700 for the folder below.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // The copy must be usable as an image file, not just hold equal bytes, so it goes through
        // the same check as an image given by name.
        ImageFile file(path);
        ASSERT_TRUE(file.IsOpen()) << file.Error();
        EXPECT_EQ(CheckImage(file), std::nullopt);
        EXPECT_EQ(test::ReadIfPresent(path), image.bytes);
    }
    // The copy went out of scope with the block, and it takes both the file and its folder with
    // it.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace halvane
