// Message-text resource files: what is accepted, what refuses the whole file.
#include <gtest/gtest.h>

#include <string>

#include "user/string_table_file.h"

namespace {

TEST(StringTableFile, ReadsNumbersTextsEscapesAndComments)
{
    StringTable table;
    ASSERT_TRUE(ParseStringTableFile("ZVQM-STRINGS 1\r\n# German\n\n20001 E/A-Fehler!\r\n20002 a\\tb\\nc\\\\d\n"
                                     "7 first\n7 second",
                                     table));
    // Three ids remain: 20001, 20002 and 7.
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table[20001], "E/A-Fehler!");
    EXPECT_EQ(table[20002], "a\tb\nc\\d");
    EXPECT_EQ(table[7], "second");
}

TEST(StringTableFile, RefusesBrokenFilesWhole)
{
    const std::string tooLong = "ZVQM-STRINGS 1\n1 " + std::string(kMaxStringTableText + 1, 'x') + "\n";
    // In order: empty input, wrong version, missing header, an id above 65535, a negative id, no
    // text, letters after the number, an unknown escape, a trailing backslash, an embedded NUL
    // (the explicit length of 30 keeps it), a control character, text one over the limit, and a
    // file over the size limit.
    const std::string cases[] = {
        "",
        "ZVQM-STRINGS 2\n1 a\n",
        "1 a\n",
        "ZVQM-STRINGS 1\n1 ok\n65536 too big\n",
        "ZVQM-STRINGS 1\n-1 negative\n",
        "ZVQM-STRINGS 1\n12\n",
        "ZVQM-STRINGS 1\n12x text\n",
        "ZVQM-STRINGS 1\n12 bad \\q escape\n",
        "ZVQM-STRINGS 1\n12 ends in \\",
        std::string("ZVQM-STRINGS 1\n12 nul \0 inside\n", 30),
        "ZVQM-STRINGS 1\n12 bell \a\n",
        tooLong,
        "ZVQM-STRINGS 1\n" + std::string(kMaxStringTableFileBytes, '#'),
    };
    for (const std::string& bytes : cases) {
        // The table starts out filled, so a refusal must also empty it rather than leave stale
        // entries.
        StringTable table{{1, "stale"}};
        EXPECT_FALSE(ParseStringTableFile(bytes, table)) << bytes.substr(0, 40);
        EXPECT_TRUE(table.empty());
    }
}

TEST(StringTableFile, AcceptsTextOfTheLongestLength)
{
    StringTable table;
    const std::string text(kMaxStringTableText, 'y');
    // Both the largest id, 65535, and text of exactly the maximum length are accepted.
    ASSERT_TRUE(ParseStringTableFile("ZVQM-STRINGS 1\n65535 " + text + "\n", table));
    EXPECT_EQ(table[65535], text);
}

}  // namespace
