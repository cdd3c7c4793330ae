// PSE type detection and its texts.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zelkcrypt/pse.h>
#include <zelkutil/logger.h>

#include "support/fixtures.h"
#include "support/tempdir.h"

using namespace zelk;

namespace {

struct TypeRow {
    const char* name;
    // The content never matters in these rows: each file is empty and the type follows from the
    // names.
    std::vector<std::string> files;    // created empty inside the PSE folder
    std::vector<std::string> folders;  // subfolders
    int type;
};
void PrintTo(const TypeRow& r, std::ostream* os) { *os << r.name; }

// Both known files together make a ZElK PSE, in any letter case and whatever else lies beside
// them. Without the pair, a foreign file makes the type unknown, while a single known file or
// nothing but subfolders still counts as an empty folder. Folders bearing the known names do not
// count as files: "both_names_as_folders" is unknown because of its file "x".
const std::vector<TypeRow> TYPES = {
    {"empty_folder", {}, {}, PSE_TYPE_EMPTY_FOLDER},
    {"both_files", {"zelk_private.p12", "zelk_public.cer"}, {}, PSE_TYPE_ZELK},
    {"both_files_any_case", {"ZELK_Private.P12", "Zelk_Public.CER"}, {}, PSE_TYPE_ZELK},
    {"both_files_and_a_third", {"zelk_private.p12", "zelk_public.cer", "readme.txt"}, {}, PSE_TYPE_ZELK},
    {"third_file_first", {"a", "zelk_private.p12", "zelk_public.cer"}, {}, PSE_TYPE_ZELK},
    {"private_file_alone", {"zelk_private.p12"}, {}, PSE_TYPE_EMPTY_FOLDER},
    {"public_file_alone", {"zelk_public.cer"}, {}, PSE_TYPE_EMPTY_FOLDER},
    {"only_subfolders", {}, {"a", "zelk_private.p12"}, PSE_TYPE_EMPTY_FOLDER},
    {"private_file_and_another", {"zelk_private.p12", "other.p12"}, {}, PSE_TYPE_UNKNOWN},
    {"public_file_and_another", {"zelk_public.cer", "x"}, {}, PSE_TYPE_UNKNOWN},
    {"other_file_alone", {"token.pse"}, {}, PSE_TYPE_UNKNOWN},
    {"both_names_as_folders", {"x"}, {"zelk_private.p12", "zelk_public.cer"}, PSE_TYPE_UNKNOWN},
};

class PseTypeTable : public ::testing::TestWithParam<TypeRow> {};

// Each row gets its own folder, which is passed directly as the PSE folder, with no "PSE" level
// below it.
TEST_P(PseTypeTable, Folder) {
    const TypeRow& r = GetParam();
    zelk::test::TempDir dir;
    for (const auto& f : r.files) zelk::test::writeFile(dir.file(f), "");
    // Fatal, but it ends only this row, as every row runs as its own test.
    for (const auto& d : r.folders) ASSERT_EQ(::mkdir(dir.file(d).c_str(), 0700), 0);
    EXPECT_EQ(getPseType(dir.path().c_str()), r.type);
}

INSTANTIATE_TEST_SUITE_P(PseType, PseTypeTable, ::testing::ValuesIn(TYPES),
                         [](const ::testing::TestParamInfo<TypeRow>& i) { return std::string(i.param.name); });

// A missing path, a plain file, an empty string and a null pointer all give PSE_TYPE_QVANTOR. A
// caller therefore can't conclude from this type that a token exists. It only says that the path
// is no folder.
TEST(PseType, NotAFolderIsTheTokenType) {
    zelk::test::TempDir dir;
    zelk::test::writeFile(dir.file("token.p12"), "x");
    EXPECT_EQ(getPseType(dir.file("missing").c_str()), PSE_TYPE_QVANTOR);
    EXPECT_EQ(getPseType(dir.file("token.p12").c_str()), PSE_TYPE_QVANTOR);
    EXPECT_EQ(getPseType(""), PSE_TYPE_QVANTOR);
    EXPECT_EQ(getPseType(nullptr), PSE_TYPE_QVANTOR);
    EXPECT_EQ(getPseType(zelk::test::dataPath("keys/pse_a").c_str()), PSE_TYPE_ZELK);
}

TEST(PseType, LogLines) {
    zelk::test::TempDir dir;
    zelk::testing::LogCapture cap;
    getPseType(dir.path().c_str());
    const auto lines = cap.ofKind(LogKind::Log);
    // One call on a folder logs three lines: START, the detected type, END.
    ASSERT_EQ(lines.size(), 3u) << cap.dump();
    EXPECT_EQ(lines[0].context, "zelkcrypt::getPseType");
    EXPECT_EQ(lines[0].message, "* * *  START  * * *: " + dir.path());
    EXPECT_EQ(lines[0].value, 99);
    EXPECT_EQ(lines[0].code, 99);
    // The type line is built the other way round: the label sits in the context and the type's
    // text in the message. A search by the function's own context misses it.
    EXPECT_EQ(lines[1].context, "Detektierter PSE Typ");
    EXPECT_EQ(lines[1].message, "Leeres Verzeichnis");
    EXPECT_EQ(lines[2].context, "zelkcrypt::getPseType");
    EXPECT_EQ(lines[2].message, "* * *   END   * * *");
    // END carries the same 99 as START and not the detected type, which can be read only from the
    // middle line. isZElK_PSE differs and puts its result on END.
    EXPECT_EQ(lines[2].code, 99);

    // Without this, index 0 below would still be the START line of the first call.
    cap.clear();
    getPseType(nullptr);
    ASSERT_FALSE(cap.ofKind(LogKind::Log).empty());
    // A null path is written as "(null)", so the START line has its usual form.
    EXPECT_EQ(cap.ofKind(LogKind::Log)[0].message, "* * *  START  * * *: (null)");
}

// Numbers without a type of their own, here 3 and -1, read the same as 0, so a text can't be
// turned back into one number. Type 4 has the text that LogLines expects for an empty folder.
TEST(PseType, Texts) {
    EXPECT_STREQ(translatePseTypeID(0), "Unbekannte PSE");
    EXPECT_STREQ(translatePseTypeID(1), "qVantor PSE");
    EXPECT_STREQ(translatePseTypeID(2), "ZElK PSE");
    EXPECT_STREQ(translatePseTypeID(3), "Unbekannte PSE");
    EXPECT_STREQ(translatePseTypeID(4), "Leeres Verzeichnis");
    EXPECT_STREQ(translatePseTypeID(-1), "Unbekannte PSE");
}

TEST(IsZElKPse, TakesTheParent) {
    const std::string parent = zelk::test::dataPath("keys");
    zelk::test::TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("PSE").c_str(), 0700), 0);
    // Empty files are enough, since only the names are looked at.
    zelk::test::writeFile(dir.file("PSE/zelk_private.p12"), "");
    zelk::test::writeFile(dir.file("PSE/zelk_public.cer"), "");

    zelk::testing::LogCapture cap;
    EXPECT_TRUE(isZElK_PSE(dir.path().c_str()));
    // The PSE folder itself is no parent of a PSE.
    EXPECT_FALSE(isZElK_PSE(dir.file("PSE").c_str()));
    EXPECT_FALSE(isZElK_PSE(nullptr));
    const auto own = cap.withContext("zelkcrypt::isZElK_PSE");
    // Three calls with two lines each: 0 and 1 for the parent, 2 and 3 for the PSE folder, 4 and 5
    // for null. The odd ones are END lines with the answer as 1 or 0.
    ASSERT_EQ(own.size(), 6u) << cap.dump();
    EXPECT_EQ(own[0].message, "* * *  START  * * *: " + dir.path());
    EXPECT_EQ(own[1].message, "* * *   END   * * *");
    EXPECT_EQ(own[1].code, 1);
    EXPECT_EQ(own[3].code, 0);
    EXPECT_EQ(own[4].message, "* * *  START  * * *: (null)");
    EXPECT_EQ(own[5].code, 0);
    // The inner type detection logs its own lines on the PSE path.
    EXPECT_EQ(cap.withContext("zelkcrypt::getPseType")[0].message, "* * *  START  * * *: " + dir.path() + "/PSE");
}

}  // namespace
