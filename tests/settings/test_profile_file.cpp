// The profile-file reader and writer against files as Windows programs leave them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settings/profile_file.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::TempFolder;

// Checks a parser and editor for INI text, first in memory and then on disk. ProfileDocument takes
// the whole text, Get looks a value up, Set edits the text in place, and Text gives it back with
// all that was not edited unchanged; GetProfileString and WriteProfileString do the same for one
// key of a file. The reading rules bind the writer, since whatever Set accepts must be found again
// by Get. The helper here replaces each LF by the wanted line end, so that one sample serves for
// both LF and CR LF.
std::string WithLineEnds(std::string text, const std::string& newline) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += newline;
        } else {
            out += c;
        }
    }
    return out;
}

TEST(ProfileRead, FilesWrittenOnWindows) {
    // Each line tries one reading rule: a byte-order mark before a comment, a key ahead of any
    // section, blanks around names and values, quotes, a repeated key, a repeated section, lines
    // that are no key at all, and a last line without a line end.
    const std::string text =
        "\xEF\xBB\xBF; written by a Windows program\n"
        "orphan=before any section\n"
        "[Version]\n"
        "  Maker =  MERIDOXA  \n"
        "product\t=\t\"QZ305 Upgrade Tool \"\n"
        "Version='100'\n"
        "Version=999\n"
        "; Label=commented out\n"
        "[ title ]\n"
        "Label=\n"
        "Model = \"QZ305\n"
        "just some words\n"
        "=no name\n"
        "[VERSION]\n"
        "Extra=in the second section\n"
        "[Last]\n"
        "key=no line end";
    struct Case {
        const char* section;
        const char* key;
        // Empty optional means that the key was not found; an empty string means that it is there
        // without a value, as Label is in the title section.
        std::optional<std::string> value;
    };
    // The first match wins: Version gives 100 and not 999, and Extra is not found because it
    // stands in the second Version section. A matching pair of quotes is taken off and protects
    // the blanks inside it, so Product keeps its last blank, while the single quote mark before
    // QZ305 stays part of the value.
    const Case cases[] = {
        {"Version", "Maker", "MERIDOXA"},
        {"VERSION", "maker", "MERIDOXA"},
        {"Version", "Product", "QZ305 Upgrade Tool "},
        {"Version", "Version", "100"},
        {"Version", "Label", std::nullopt},
        {"Version", "orphan", std::nullopt},
        {"Version", "Extra", std::nullopt},
        {"Title", "Label", ""},
        {"Title", "Model", "\"QZ305"},
        {"Title", "just some words", std::nullopt},
        {"Last", "key", "no line end"},
        {"Missing", "Maker", std::nullopt},
    };
    for (const std::string newline : {"\r\n", "\n"}) {
        const std::string file = WithLineEnds(text, newline);
        const ProfileDocument doc(file);
        // Parsing alone must not change a byte, the byte-order mark and the line ends included.
        EXPECT_EQ(doc.Text(), file);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key +
                         (newline == "\n" ? " LF" : " CRLF"));
            EXPECT_EQ(doc.Get(c.section, c.key), c.value);
        }
    }
}

TEST(ProfileWrite, ChangesOnlyTheValueOrAddsWhereExpected) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // New lines take over the line end the file uses, and a last line without one is completed
    // first: "[A]\r\na=1" gains CR LF, an empty line, and then the new section. With duplicate
    // sections the key is added to the first, although the second has it, because Get looks only
    // in the first.
    const Case cases[] = {
        {"in place, spacing, case and CR LF kept", "[A]\r\n  Key = old  \r\nnext=1\r\n", "a", "key",
         "new", "[A]\r\n  Key = new  \r\nnext=1\r\n"},
        {"same value leaves a quoted line alone", "[A]\n k = 'v'  \n", "A", "k", "v",
         "[A]\n k = 'v'  \n"},
        {"new key after the last key, before the next section's comment",
         "[A]\na=1\n\n; about B\n[B]\nb=2\n", "A", "c", "3",
         "[A]\na=1\nc=3\n\n; about B\n[B]\nb=2\n"},
        {"new key in an empty section", "[A]\n[B]\n", "A", "k", "v", "[A]\nk=v\n[B]\n"},
        {"first of duplicate sections", "[A]\na=1\n[B]\n[a]\nk=old\n", "A", "k", "new",
         "[A]\na=1\nk=new\n[B]\n[a]\nk=old\n"},
        {"new section after a last line without line end", "[A]\r\na=1", "B", "b", "2",
         "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n"},
        {"new key after a last line without line end", "[A]\na=1", "A", "b", "2",
         "[A]\na=1\nb=2\n"},
        {"new file", "", "A", "k", "v", "[A]\nk=v\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\na=1\n", "A", "a", "2", "\xEF\xBB\xBF[A]\na=2\n"},
        {"blanks at the ends are quoted", "[A]\na=1\n", "A", "a", " x ", "[A]\na=\" x \"\n"},
        {"empty value", "[A]\na=1\n", "A", "a", "", "[A]\na=\n"},
        {"comments and unknown keys stay", "; top\n[A]\n; note\nzz=9\na=1\n[Z]\nq\n", "A", "a", "2",
         "; top\n[A]\n; note\nzz=9\na=2\n[Z]\nq\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileDocument doc(c.before);
        // True also when the value is already there and the text stays as it was, as in the quoted
        // case.
        EXPECT_TRUE(doc.Set(c.section, c.key, c.value));
        EXPECT_EQ(doc.Text(), c.after);
    }
}

TEST(ProfileWrite, EveryValueReadsBackAsWritten) {
    // Values that look like syntax, or that the reader would trim or unquote. The literal with the
    // hex escapes is split before its last letter, because e is a hex digit and would be read as
    // part of the escape.
    const std::string values[] = {
        "",
        "plain",
        " leading",
        "trailing ",
        "\"quoted\"",
        "'single'",
        "\"",
        "a=b=c",
        "; not a comment",
        "[not a section]",
        "C:\\Program Files\\a.mot",
        std::string(300, 'x'),
        "gr\xC3\xBC\xC3\x9F"
        "e",
        "tab\there",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ProfileDocument doc("[A]\nk=old\n");
        ASSERT_TRUE(doc.Set("A", "k", value));
        // Section B does not exist yet, so this value goes through the code that adds a section,
        // while the one before replaces an old value.
        ASSERT_TRUE(doc.Set("B", "k", value));
        // A second document parsed from the text shows that the value is really in it and not just
        // remembered by the first.
        const ProfileDocument reread(doc.Text());
        EXPECT_EQ(reread.Get("A", "k"), value);
        EXPECT_EQ(reread.Get("B", "k"), value);
    }
}

TEST(ProfileWrite, LineBreaksAndBadNamesAreRefused) {
    TempFolder dir;
    const std::string before = "[A]\nk=old\n";
    dir.Write("a.ini", before);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each of these would read back as something else: "k=x" as the key k, "A]" as a section that
    // ends early, ";k" as a comment, and " k" without its blank, so that the key would never be
    // found again.
    const Case cases[] = {
        {"A", "k", "two\nlines"}, {"A", "k", "two\r\nlines"}, {"A", "k", "end\r"}, {"A", "k", "\n"},
        {"A", "k=x", "v"},        {"A]", "k", "v"},           {"A", "", "v"},      {"", "k", "v"},
        {"A", "new\nkey", "v"},   {"A", ";k", "v"},           {"A", " k", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
        ProfileDocument doc(before);
        EXPECT_FALSE(doc.Set(c.section, c.key, c.value));
        EXPECT_EQ(doc.Text(), before);
        EXPECT_FALSE(WriteProfileString(dir.File("a.ini"), c.section, c.key, c.value));
        EXPECT_EQ(ReadIfPresent(dir.File("a.ini")), before);
        EXPECT_EQ(GetProfileString(dir.File("a.ini"), "A", "k"), "old");
    }
}

TEST(ProfileFile, WritesCreateReplaceAndKeepTheFile) {
    TempFolder dir;
    const std::string path = dir.File("s.ini");
    EXPECT_EQ(GetProfileString(path, "A", "k"), std::nullopt);
    ASSERT_TRUE(WriteProfileString(path, "A", "k", "1"));
    ASSERT_TRUE(WriteProfileString(path, "A", "k", "2"));
    EXPECT_EQ(ReadIfPresent(path), "[A]\nk=2\n");

    // Permissions stay, and a link stays a link to the file it names.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::filesystem::create_symlink(path, dir.File("link.ini"));
    ASSERT_TRUE(WriteProfileString(dir.File("link.ini"), "A", "k", "3"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ini")));
    EXPECT_EQ(ReadIfPresent(path), "[A]\nk=3\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The exact list of names also shows that no temporary file stays behind.
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"s.ini", "link.ini"}));

    // Something that cannot be read is never replaced by the one key.
    std::filesystem::create_directory(dir.File("folder.ini"));
    // Were the unreadable thing taken for an empty file, the save would go ahead and put a file
    // with one key in its place.
    EXPECT_FALSE(WriteProfileString(dir.File("folder.ini"), "A", "k", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.ini")));
}

// A write that fails part way, as on a full disk, leaves the old file whole.
TEST(ProfileFile, FailedWriteLeavesTheOldFile) {
    TempFolder dir;
    const std::string path = dir.File("s.ini");
    const std::string before = "; keep me\n[A]\nk=old\n";
    dir.Write("s.ini", before);

    struct sigaction ignore {};
    struct sigaction previous {};
    // By default this signal ends the process when a file grows past the limit; ignored, it lets
    // the write fail with an error instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so that it can be raised again without privileges. The old
    // file has 20 bytes and the new text would have 217, so the write breaks off at 64.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal are restored; a test that
    // ended early here would leave both in force for the tests after it.
    const bool written = WriteProfileString(path, "A", "k", std::string(200, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadIfPresent(path), before);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"s.ini"});
}

}  // namespace
}  // namespace halvane
