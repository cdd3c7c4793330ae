// The response decoder over a test handle: first-line check, scanner, both
// procedure loops, element steps, counters, log lines and the result buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <zelkcrypt/zelkxmldekodierer.h>
#include <zelkutil/base64.h>
#include <zelkutil/files.h>
#include <zelkutil/logger.h>

#include "decoder/allocshim.h"
#include "decoder/testcert.h"
#include "support/tempdir.h"

using namespace zelk;
using namespace zelk::zelkcrypt;

namespace {

// The procedure decides which elements are decoded: LOHN handles Nutzdaten, ABHOLUNG handles
// Datenpaket and Metadaten. Elements of the other procedure are copied as they stand.
const char* const LOHN = "TadrinLohn";
const char* const ABHOLUNG = "TadrinDatenabholung";
// The text occurs nowhere else in the test data, so finding it in a log line means the PIN itself
// was logged.
const char* const PIN = "geheim-4711";

// Compresses in a single call: deflateBound gives room for the worst case, so Z_FINISH must end
// with Z_STREAM_END, and the string is then cut to the bytes written. windowBits also selects the
// wrapper around the compressed data.
std::string compress(const std::string& data, int windowBits) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}
// 15 is the largest window, 2^15 bytes; adding 16 makes zlib write a gzip header and trailer
// instead of its own.
std::string gzip(const std::string& data) { return compress(data, 15 + 16); }
std::string zlibForm(const std::string& data) { return compress(data, 15); }

// The buffer is made as large as the encoder may need and then cut to the count it returns, so no
// padding zeros end up in the block.
std::string b64(const std::string& data) {
    std::string out(BaseEncode::Base64EncodeGetLength(data.size()), '\0');
    out.resize(BaseEncode::Base64Encode(&out[0], reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    return out;
}

// A zlib stream of `data` in stored blocks, with `check` in place of its
// Adler-32. The inflater writes such data out as it goes: cut short or with a
// wrong check, the stream fails only after output has been written.
std::string storedZlib(const std::string& data, const std::string& check) {
    std::string z = "\x78\x01";
    // A stored block keeps its length in 16 bits, so it can hold 65535 bytes at most. 200000 bytes
    // become three blocks of 60000 and a last one of 20000.
    const size_t most = 60000;
    for (size_t at = 0; at < data.size(); at += most) {
        const size_t n = std::min(most, data.size() - at);
        // The header byte is 1 for the last block and 0 for the others; the type bits for stored
        // data are zero. The length follows low byte first, then its complement: 60000 is 0xEA60,
        // written as 60 EA 9F 15. An inflater rejects the block if the two do not match.
        z += static_cast<char>(at + n == data.size() ? 1 : 0);
        z += static_cast<char>(n & 0xff);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xff);
        z += static_cast<char>((~n >> 8) & 0xff);
        z += data.substr(at, n);
    }
    return z + check;
}

// More than the output holds at first, with a zero byte early on.
std::string withZero() { return "vor" + std::string(1, '\0') + std::string(199996, 'n'); }

// Element content that the test handle turns into `xml`.
std::string payload(const std::string& xml) { return b64(gzip(xml)); }

// When the decoder leaves the result pointer alone, written stays false and both strings stay
// empty, so a test must check written before it reads anything into an empty text.
struct Decoded {
    int rc = -1;
    bool written = false;
    std::string text;  // the result buffer up to its first zero byte
    std::string raw;   // the first `rawLength` bytes of the result buffer
};

// Runs one block through a new decoder and collects what came out. It also checks after each run
// that the handle got back every buffer it gave out and that freeMem was called once per
// decryption, even for decryptions that failed or threw. The handle belongs to the caller, who can
// inspect the inputs and PINs it recorded.
Decoded decode(test::TestCert& cert, const std::string& block, const char* verfahren = LOHN,
               const char* pin = PIN, size_t rawLength = 0) {
    Decoded d;
    // The address of a local object serves as a marker that no allocation can return. If result
    // still equals it after the call, the decoder did not write to it.
    char* const untouched = reinterpret_cast<char*>(&d);
    char* result = untouched;
    ZelkXMLDekodierer dec;
    d.rc = dec.dekodiere(&cert, pin, block.c_str(), &result, verfahren);
    if (result != untouched) {
        d.written = true;
        d.text = result;
        // Reads past zero bytes, unlike text. rawLength must not exceed the buffer, which holds
        // the output's length + 1 bytes.
        d.raw.assign(result, rawLength);
        std::free(result);
    }
    EXPECT_EQ(cert.outstanding, 0) << "a decrypted buffer did not come back";
    EXPECT_EQ(cert.freeCalls, static_cast<int>(cert.inputs.size())) << "freeMem not once per decrypt";
    return d;
}

// For tests that need nothing from the handle afterwards; it is made and dropped within the call.
Decoded decode(const std::string& block, const char* verfahren = LOHN) {
    test::TestCert cert;
    return decode(cert, block, verfahren);
}

// Looks for a line that matches exactly in context, message and code. With the default code, a
// line that carries an error code is not a match, so such lines must be asked for with their code.
bool logged(const zelk::testing::LogCapture& cap, const std::string& message, long code = LOG_NO_VALUE) {
    for (const auto& r : cap.records()) {
        if (r.kind == LogKind::Log && r.context == "ZelkXMLDekodierer" && r.message == message && r.code == code &&
            r.value == LOG_NO_VALUE) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Blocks whose output is known byte for byte, in either procedure.
struct BlockRow {
    // Also becomes the test's name through the lambda at the end of the table, so it must be
    // unique and made of letters and digits only.
    const char* name;
    const char* verfahren;
    std::string block;
    int rc;
    std::string expected;
};

// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// row's raw bytes.
void PrintTo(const BlockRow& row, std::ostream* os) { *os << row.name; }

class BlockTable : public ::testing::TestWithParam<BlockRow> {};

TEST_P(BlockTable, DecodesAsExpected) {
    const BlockRow& row = GetParam();
    Decoded d = decode(row.block, row.verfahren);
    EXPECT_EQ(d.rc, row.rc);
    // Partial failures still deliver a text; only refused blocks leave the pointer alone. Without
    // a result the comparison below would say nothing.
    ASSERT_TRUE(d.written);
    EXPECT_EQ(d.text, row.expected);
}

// The escaped character must come back escaped, and the blank before ">" keeps Datenpaket from
// being a target in any procedure.
const std::string kUntouched =
    "<Nutzdatenblock>\n<Kopf a=\"1\">x &lt; y</Kopf>\n<Daten><Datenpaket >AAAA</Datenpaket ></Daten>\n"
    "</Nutzdatenblock>\n";

// The first-line check sees 99 characters: 84 blanks and the 15 of "<Nutzdatenblock" just fit.
// Metadaten is only Base64, so empty content is a valid empty result, while an empty Nutzdaten
// element has nothing to inflate and counts as failed. In TruncatedAfterOutput the 200000 bytes
// lie in stored blocks of 60005 bytes each with header; cutting at 150000 falls into the third,
// after two whole blocks could be written out. The good element that follows shows that the output
// was rolled back to the right place.
INSTANTIATE_TEST_SUITE_P(
    Decoder, BlockTable,
    ::testing::Values(
        BlockRow{"NoTarget", LOHN, kUntouched, 0, kUntouched},
        BlockRow{"NoTargetOneShortLine", ABHOLUNG, "<Nutzdatenblock><a>b</a></Nutzdatenblock>", 0,
                 "<Nutzdatenblock><a>b</a></Nutzdatenblock>"},
        BlockRow{"LeadingBlanksTabsCr", LOHN,
                 " \t\r <Nutzdatenblock>\r\n<Nutzdaten>" + payload("<a>1</a>") + "</Nutzdaten></Nutzdatenblock>", 0,
                 " \t\r <Nutzdatenblock>\r\n<Nutzdaten><a>1</a></Nutzdaten></Nutzdatenblock>"},
        BlockRow{"EightyFourBlanks", LOHN, std::string(84, ' ') + "<Nutzdatenblock/>", 0,
                 std::string(84, ' ') + "<Nutzdatenblock/>"},
        BlockRow{"RootWithAttributes", LOHN,
                 "<Nutzdatenblock xmlns=\"http://x\"><Nutzdaten>" + payload("P") + "</Nutzdaten></Nutzdatenblock>",
                 0, "<Nutzdatenblock xmlns=\"http://x\"><Nutzdaten>P</Nutzdaten></Nutzdatenblock>"},
        BlockRow{"LohnSeveralElements", LOHN,
                 "<Nutzdatenblock>\n<Nutzdaten>" + payload("<eins/>") + "</Nutzdaten>\n<Nutzdaten>" +
                     payload("<zwei/>") + "</Nutzdaten>\n</Nutzdatenblock>",
                 0, "<Nutzdatenblock>\n<Nutzdaten><eins/></Nutzdaten>\n<Nutzdaten><zwei/></Nutzdaten>\n</Nutzdatenblock>"},
        BlockRow{"DatenabholungBothKinds", ABHOLUNG,
                 "<Nutzdatenblock><Metadaten>" + b64("<m>\374</m>") + "</Metadaten><Datenpaket>" +
                     payload("<d>\344</d>") + "</Datenpaket></Nutzdatenblock>",
                 0, "<Nutzdatenblock><Metadaten><m>\374</m></Metadaten><Datenpaket><d>\344</d></Datenpaket></Nutzdatenblock>"},
        BlockRow{"ZlibFormInflatesToo", LOHN,
                 "<Nutzdatenblock><Nutzdaten>" + b64(zlibForm("zlib")) + "</Nutzdaten></Nutzdatenblock>", 0,
                 "<Nutzdatenblock><Nutzdaten>zlib</Nutzdaten></Nutzdatenblock>"},
        BlockRow{"EmptyMetadata", ABHOLUNG, "<Nutzdatenblock><Metadaten></Metadaten></Nutzdatenblock>", 0,
                 "<Nutzdatenblock><Metadaten></Metadaten></Nutzdatenblock>"},
        // Targets with attributes, other letter case or of the other procedure are ordinary tags.
        BlockRow{"TargetsNotExact", LOHN,
                 "<Nutzdatenblock><Nutzdaten id=\"1\">AAAA</Nutzdaten><nutzdaten>BBBB</nutzdaten>"
                 "<Datenpaket>CCCC</Datenpaket><Metadaten>DDDD</Metadaten></Nutzdatenblock>",
                 0,
                 "<Nutzdatenblock><Nutzdaten id=\"1\">AAAA</Nutzdaten><nutzdaten>BBBB</nutzdaten>"
                 "<Datenpaket>CCCC</Datenpaket><Metadaten>DDDD</Metadaten></Nutzdatenblock>"},
        BlockRow{"OtherProcedureTarget", ABHOLUNG,
                 "<Nutzdatenblock><Nutzdaten>AAAA</Nutzdaten><Datenpaket x=\"y\">BBBB</Datenpaket></Nutzdatenblock>",
                 0, "<Nutzdatenblock><Nutzdaten>AAAA</Nutzdaten><Datenpaket x=\"y\">BBBB</Datenpaket></Nutzdatenblock>"},
        // A "<" after another "<" stays in the same tag text, so no target starts there.
        BlockRow{"TargetInsideUnclosedTag", LOHN, "<Nutzdatenblock><x <Nutzdaten>AAAA</Nutzdaten></Nutzdatenblock>", 0,
                 "<Nutzdatenblock><x <Nutzdaten>AAAA</Nutzdaten></Nutzdatenblock>"},
        // The block ends inside a target's content: decoded, no end tag follows.
        BlockRow{"EndsInsideContent", LOHN, "<Nutzdatenblock><Nutzdaten>" + payload("<rest/>"), 0,
                 "<Nutzdatenblock><Nutzdaten><rest/>"},
        BlockRow{"EndsRightAfterStartTag", ABHOLUNG, "<Nutzdatenblock><Metadaten>", 0, "<Nutzdatenblock><Metadaten>"},
        // A failed element stands empty; the rest goes on.
        BlockRow{"FailedElementEmpty", LOHN,
                 "<Nutzdatenblock><Nutzdaten>FAIL</Nutzdaten><Nutzdaten>" + payload("ok") +
                     "</Nutzdaten></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Nutzdaten></Nutzdaten><Nutzdaten>ok</Nutzdaten></Nutzdatenblock>"},
        BlockRow{"FailedMetadataEmpty", ABHOLUNG,
                 "<Nutzdatenblock><Metadaten>#nicht base64#</Metadaten><Datenpaket>" + payload("ok") +
                     "</Datenpaket></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Metadaten></Metadaten><Datenpaket>ok</Datenpaket></Nutzdatenblock>"},
        BlockRow{"TruncatedStreamEnds", LOHN,
                 "<Nutzdatenblock><Nutzdaten>" + b64(gzip(std::string(20000, 'z')).substr(0, 20)) +
                     "</Nutzdaten></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Nutzdaten></Nutzdaten></Nutzdatenblock>"},
        // Written out before the stream ran short: dropped again, its zero byte too.
        BlockRow{"TruncatedAfterOutput", LOHN,
                 "<Nutzdatenblock><Nutzdaten>" + b64(storedZlib(withZero(), "").substr(0, 150000)) +
                     "</Nutzdaten><Nutzdaten>" + payload("ok") + "</Nutzdaten></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Nutzdaten></Nutzdaten><Nutzdaten>ok</Nutzdaten></Nutzdatenblock>"},
        BlockRow{"MetadataFailsLate", ABHOLUNG,
                 "<Nutzdatenblock><Metadaten>" + b64("schon dekodiert") + "!</Metadaten><Metadaten>" + b64("m") +
                     "</Metadaten></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Metadaten></Metadaten><Metadaten>m</Metadaten></Nutzdatenblock>"},
        BlockRow{"EmptyPlaintext", LOHN, "<Nutzdatenblock><Nutzdaten></Nutzdaten></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Nutzdaten></Nutzdaten></Nutzdatenblock>"},
        BlockRow{"DecryptThrows", ABHOLUNG, "<Nutzdatenblock><Datenpaket>THROW</Datenpaket></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Datenpaket></Datenpaket></Nutzdatenblock>"},
        BlockRow{"FailureLeavingBuffer", LOHN, "<Nutzdatenblock><Nutzdaten>FAIL+BUFFER</Nutzdaten></Nutzdatenblock>",
                 ZELK_DECODER_PARTIAL, "<Nutzdatenblock><Nutzdaten></Nutzdaten></Nutzdatenblock>"}),
    [](const ::testing::TestParamInfo<BlockRow>& info) { return std::string(info.param.name); });

// Blocks that are refused: 610001001 (or 610001013) and the result pointer untouched.
struct RefusedRow {
    const char* name;
    const char* verfahren;
    std::string block;
    int rc;
    // Several causes share one return code, so the log line is what shows that the block was
    // refused for the intended reason.
    std::string message;  // a log line that tells why
};

void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class RefusedTable : public ::testing::TestWithParam<RefusedRow> {};

// Refusal differs from a partial failure: no text is handed over at all, and the caller's pointer
// keeps its old value.
TEST_P(RefusedTable, LeavesResultUntouched) {
    const RefusedRow& row = GetParam();
    zelk::testing::LogCapture cap;
    Decoded d = decode(row.block, row.verfahren);
    EXPECT_EQ(d.rc, row.rc);
    EXPECT_FALSE(d.written);
    EXPECT_TRUE(logged(cap, row.message)) << cap.dump();
}

// The decoder appends the text it saw and a blank, so an empty first line leaves just the blank.
// Octal escapes end after three digits; a hex escape would swallow the "b" that follows.
const std::string kNotRoot = "der \374bergebene Nutzdatenblock beginnt nicht mit <Nutzdatenblock>, sondern mit: ";

// With 85 blanks only 14 characters of the root tag fit into the 99 that are looked at, so its
// last letter is missing from the message and the check fails. In TwoLiteralRootTags the
// self-closing tag does not count; the first and the last one make two. Procedure names are
// compared exactly, so other letter case or a trailing blank is refused. The last row returns the
// memory code, not the partial one, although a further element follows.
INSTANTIATE_TEST_SUITE_P(
    Decoder, RefusedTable,
    ::testing::Values(
        // A leading line feed makes the first line empty.
        RefusedRow{"LeadingLineFeed", LOHN, "\n<Nutzdatenblock></Nutzdatenblock>", ZELK_GLOBAL_UNKNOWN, kNotRoot + " "},
        RefusedRow{"EmptyBlock", LOHN, "", ZELK_GLOBAL_UNKNOWN, kNotRoot + " "},
        RefusedRow{"EightyFiveBlanks", LOHN, std::string(85, ' ') + "<Nutzdatenblock/>", ZELK_GLOBAL_UNKNOWN,
                   kNotRoot + std::string(85, ' ') + "<Nutzdatenbloc "},
        RefusedRow{"OtherRoot", ABHOLUNG, "<?xml version=\"1.0\"?>\n<Nutzdatenblock/>", ZELK_GLOBAL_UNKNOWN,
                   kNotRoot + "<?xml version=\"1.0\"?> "},
        RefusedRow{"TwoLiteralRootTags", LOHN, "<Nutzdatenblock><a/></Nutzdatenblock><Nutzdatenblock/><Nutzdatenblock>",
                   ZELK_GLOBAL_UNKNOWN, "dekodiere() liefert ZELK_GLOBAL_UNKNOWN"},
        RefusedRow{"ProcedureOtherCase", "tadrinlohn", "<Nutzdatenblock/>", ZELK_GLOBAL_UNKNOWN,
                   "Falsches Verfahren: tadrinlohn"},
        RefusedRow{"ProcedureUnknown", "TadrinLohn ", "<Nutzdatenblock/>", ZELK_GLOBAL_UNKNOWN,
                   "Falsches Verfahren: TadrinLohn "},
        // Out of memory in the handle ends the loop at that element.
        RefusedRow{"HandleOutOfMemory", LOHN,
                   "<Nutzdatenblock><Nutzdaten>NOMEM</Nutzdaten><Nutzdaten>THROW</Nutzdaten></Nutzdatenblock>",
                   ZELK_GLOBAL_OUT_OF_MEMORY, "dekodiere() liefert ZELK_GLOBAL_UNKNOWN"}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// Handle, block, result pointer and procedure are each required. A null PIN is not among the
// refused cases; it is passed on to the handle, as a later test shows.
TEST(Decoder, NullArgumentsAreRefused) {
    test::TestCert cert;
    ZelkXMLDekodierer dec;
    char* const untouched = reinterpret_cast<char*>(&dec);
    char* result = untouched;
    const char* block = "<Nutzdatenblock/>";
    zelk::testing::LogCapture cap;
    EXPECT_EQ(dec.dekodiere(nullptr, PIN, block, &result, LOHN), ZELK_GLOBAL_UNKNOWN);
    EXPECT_EQ(dec.dekodiere(&cert, PIN, nullptr, &result, LOHN), ZELK_GLOBAL_UNKNOWN);
    EXPECT_EQ(dec.dekodiere(&cert, PIN, block, nullptr, LOHN), ZELK_GLOBAL_UNKNOWN);
    EXPECT_EQ(dec.dekodiere(&cert, PIN, block, &result, nullptr), ZELK_GLOBAL_UNKNOWN);
    EXPECT_EQ(result, untouched);
    // Four refused calls give four lines, so each is reported once and nothing else is logged.
    EXPECT_EQ(cap.ofKind(LogKind::Log).size(), 4u) << cap.dump();
    EXPECT_TRUE(logged(cap, "Eingabeparameter fehlerhaft"));
}

TEST(Decoder, LiteralRootTagsAreCounted) {
    // The counter is static and outlives decoder objects. A value no block here produces shows
    // that each call sets it afresh rather than adding to it.
    ZelkXMLDekodierer::anzNDBlock = 42;
    Decoded one = decode("<Nutzdatenblock><Nutzdaten>" + payload("x") + "</Nutzdaten></Nutzdatenblock>");
    EXPECT_EQ(one.rc, 0);
    EXPECT_EQ(ZelkXMLDekodierer::anzNDBlock, 1);
    // A root tag with attributes is not the literal tag.
    Decoded attrs = decode("<Nutzdatenblock v=\"2\"><a/></Nutzdatenblock>");
    EXPECT_EQ(attrs.rc, 0);
    EXPECT_EQ(ZelkXMLDekodierer::anzNDBlock, 0);
    // The end tag is not counted, only the two start tags. The count stays readable after the
    // refusal.
    Decoded two = decode("<Nutzdatenblock></Nutzdatenblock><Nutzdatenblock>");
    EXPECT_EQ(two.rc, ZELK_GLOBAL_UNKNOWN);
    EXPECT_EQ(ZelkXMLDekodierer::anzNDBlock, 2);
}

TEST(Decoder, NestedElementEndsContentAtItsEndTag) {
    test::TestCert cert;
    // The content runs up to the first "</": the nested start tag is part of it.
    std::string inner = payload("<plain/>");
    std::string block = "<Nutzdatenblock><Nutzdaten><x>" + inner + "</x>tail</Nutzdaten></Nutzdatenblock>";
    Decoded d = decode(cert, block);
    ASSERT_EQ(cert.inputs.size(), 1u);
    // The handle gets "<x>" and the payload in one piece, because the scan for the end of the
    // content looks for "</" and not for a matching tag name.
    EXPECT_EQ(cert.inputs[0], "<x>" + inner);
    // "<x>..." is no Base64, so the element fails and stays empty; the rest is copied.
    EXPECT_EQ(d.rc, ZELK_DECODER_PARTIAL);
    // Copying resumes at the "</" that ended the content, so "</x>tail" survives while "<x>" and
    // the payload are gone with the failed element.
    EXPECT_EQ(d.text, "<Nutzdatenblock><Nutzdaten></x>tail</Nutzdaten></Nutzdatenblock>");
}

TEST(Decoder, ContentMayHoldAnyCharacterBeforeEndTag) {
    test::TestCert cert;
    // "<" not followed by "/" and ">" belong to the content.
    std::string block = "<Nutzdatenblock><Nutzdaten>a<b>c<</Nutzdaten></Nutzdatenblock>";
    // The result is ignored on purpose: this content cannot be decoded, and only what the handle
    // received matters.
    decode(cert, block);
    ASSERT_EQ(cert.inputs.size(), 1u);
    // In "c<</" the first "<" is followed by another "<" and so belongs to the content; the second
    // one starts the end tag.
    EXPECT_EQ(cert.inputs[0], "a<b>c<");
}

TEST(Decoder, PinReachesHandleUnchangedAndNeverTheLog) {
    // The cast gives both list entries one type, which the loop needs to deduce its list. The null
    // case shows that a missing PIN reaches the handle too, instead of being refused.
    for (const char* pin : {PIN, static_cast<const char*>(nullptr)}) {
        test::TestCert cert;
        zelk::testing::LogCapture cap;
        // One element fails and one succeeds, so the PIN is checked on both paths, including the
        // one that writes error lines.
        std::string block = "<Nutzdatenblock><Nutzdaten>FAIL</Nutzdaten><Nutzdaten>" + payload("a") +
                            "</Nutzdaten></Nutzdatenblock>";
        Decoded d = decode(cert, block, LOHN, pin);
        EXPECT_EQ(d.rc, ZELK_DECODER_PARTIAL);
        ASSERT_EQ(cert.pins.size(), 2u);
        EXPECT_EQ(cert.pins[0], pin);
        EXPECT_EQ(cert.pins[1], pin);
        EXPECT_FALSE(cap.contains(PIN)) << cap.dump();
    }
}

TEST(Decoder, ZeroBytesCutTheResultText) {
    test::TestCert cert;
    // The payload's zero byte is written whole into the output; the host's
    // buffer holds the text before it, then zeros up to length + 1.
    std::string xml = std::string("<a>vor\0nach</a>", 15);
    // xml is built with its length, 3 + 3 + 1 + 4 + 4 = 15, since otherwise the string would end
    // at the zero byte. The element after it shows how far the cut reaches: it is in the output
    // but not in the text.
    std::string block = "<Nutzdatenblock><Nutzdaten>" + payload(xml) + "</Nutzdaten><x/></Nutzdatenblock>";
    std::string full = "<Nutzdatenblock><Nutzdaten>" + xml + "</Nutzdaten><x/></Nutzdatenblock>";
    // Asks for the whole host buffer, the full output and one terminating byte, so that what lies
    // behind the cut can be compared as well.
    Decoded d = decode(cert, block, LOHN, PIN, full.size() + 1);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "<Nutzdatenblock><Nutzdaten><a>vor");
    EXPECT_EQ(d.raw, d.text + std::string(full.size() + 1 - d.text.size(), '\0'));

    // Metadata: only the bytes before the zero byte count; the rest goes on.
    std::string meta = "<Nutzdatenblock><Metadaten>" + b64(std::string("ab\0cd", 5)) +
                       "</Metadaten><Datenpaket>" + payload("p") + "</Datenpaket></Nutzdatenblock>";
    // Metadata is cut at its zero byte before it enters the output, so the end tag and the next
    // element stay visible. In a payload the zero byte enters the output and hides all that
    // follows.
    Decoded m = decode(meta, ABHOLUNG);
    EXPECT_EQ(m.rc, 0);
    EXPECT_EQ(m.text, "<Nutzdatenblock><Metadaten>ab</Metadaten><Datenpaket>p</Datenpaket></Nutzdatenblock>");
}

TEST(Decoder, ObjectServesFurtherBlocksAfresh) {
    test::TestCert cert;
    // The decode helper makes a decoder per call, so this test calls the object directly to use it
    // twice.
    ZelkXMLDekodierer dec;
    char* out = nullptr;
    std::string bad = "<Nutzdatenblock><Metadaten>!</Metadaten><Datenpaket>FAIL</Datenpaket></Nutzdatenblock>";
    // Both kinds of element fail in the first block. If a failure mark or leftover output
    // survived, the second call would not return ZELK_OK with a clean text.
    ASSERT_EQ(dec.dekodiere(&cert, PIN, bad.c_str(), &out, ABHOLUNG), ZELK_DECODER_PARTIAL);
    EXPECT_STREQ(out, "<Nutzdatenblock><Metadaten></Metadaten><Datenpaket></Datenpaket></Nutzdatenblock>");
    std::free(out);
    // The freed pointer is reset so that the second result cannot be confused with the first.
    out = nullptr;
    std::string good = "<Nutzdatenblock><Metadaten>" + b64("m") + "</Metadaten><Datenpaket>" + payload("d") +
                       "</Datenpaket></Nutzdatenblock>";
    ASSERT_EQ(dec.dekodiere(&cert, PIN, good.c_str(), &out, ABHOLUNG), ZELK_OK);
    EXPECT_STREQ(out, "<Nutzdatenblock><Metadaten>m</Metadaten><Datenpaket>d</Datenpaket></Nutzdatenblock>");
    std::free(out);
    EXPECT_EQ(cert.outstanding, 0);
}

TEST(Decoder, ElementFailuresAreLogged) {
    struct Row {
        const char* verfahren;
        std::string block;
        // Message and code of each line. LOG_NO_VALUE stands for a line without a code.
        std::vector<std::pair<std::string, long>> lines;  // in this order
    };
    // Each failure gives two lines: first the step that failed, then the loop that gives up on the
    // element. Only the handle's refusal carries a code. The truncated gzip row keeps 8 bytes,
    // fewer than the 10 of a gzip header, so the input ends before any data; this is reported as
    // incomplete data, not as an exception.
    const std::vector<Row> rows = {
        {LOHN, "<Nutzdatenblock><Nutzdaten>FAIL</Nutzdaten></Nutzdatenblock>",
         {{"Entschluesseln durch Zertifikat fehlgeschlagen!", ZELK_CRYPT_DECRYPT_FAILED},
          {"Entschl\374sselung des Datenpakets fehlgeschlagen", LOG_NO_VALUE}}},
        {LOHN, "<Nutzdatenblock><Nutzdaten>THROW</Nutzdaten></Nutzdatenblock>",
         {{"Ausnahme aufgetreten in entschluessle()", LOG_NO_VALUE},
          {"Entschl\374sselung des Datenpakets fehlgeschlagen", LOG_NO_VALUE}}},
        {LOHN, "<Nutzdatenblock><Nutzdaten>" + b64(gzip("x").substr(0, 8)) + "</Nutzdaten></Nutzdatenblock>",
         {{"Die komprimierten Daten sind unvollst\344ndig", LOG_NO_VALUE},
          {"Dekomprimierung des Datenpakets fehlgeschlagen", LOG_NO_VALUE}}},
        {ABHOLUNG, "<Nutzdatenblock><Metadaten>A?</Metadaten></Nutzdatenblock>",
         {{"Ausnahme aufgetreten in dekodiereBase64(): Base64: invalid character", LOG_NO_VALUE},
          {"base64-Dekodierung der Metadaten fehlgeschlagen", LOG_NO_VALUE}}},
    };
    for (const auto& row : rows) {
        zelk::testing::LogCapture cap;
        Decoded d = decode(row.block, row.verfahren);
        EXPECT_EQ(d.rc, ZELK_DECODER_PARTIAL);
        std::vector<LogRecord> lines = cap.ofKind(LogKind::Log);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(lines.size(), row.lines.size()) << cap.dump();
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].context, "ZelkXMLDekodierer");
            EXPECT_EQ(lines[i].message, row.lines[i].first);
            EXPECT_EQ(lines[i].code, row.lines[i].second);
        }
    }
}

// Decodes under a limit on single allocations, as when memory runs short,
// and in some rows a cap on what is held at once. A payload too large to hold
// at all fails in its decompression, and the decode goes on; an element that
// only the output cannot take any more ends the decode with 610001013 and no
// result.
struct MemoryRow {
    const char* name;
    const char* verfahren;
    std::string block;
    int rc;
    std::string expected;            // the result text, when one is written
    std::vector<std::string> lines;  // the decoder's log lines, in this order
    // The default SIZE_MAX switches the count of held bytes off in AllocLimit, so rows without a
    // value are bound only by the size of single requests.
    size_t held = SIZE_MAX;          // a cap on the bytes held at once, if any
};

void PrintTo(const MemoryRow& row, std::ostream* os) { *os << row.name; }

class MemoryLimitTable : public ::testing::TestWithParam<MemoryRow> {};

// No single request may exceed 4 MiB. The payload sizes in the table are chosen around this value,
// so changing it means recalculating the rows.
const size_t kLimit = size_t(4) << 20;
const size_t kMiB = size_t(1) << 20;

// Runs the decoder directly, because the helper's own copies of the result would also fall under
// the limit. The handle, the log capture and the decoder are built before it starts.
TEST_P(MemoryLimitTable, DecodesUnderLimit) {
    const MemoryRow& row = GetParam();
    test::TestCert cert;
    zelk::testing::LogCapture cap;
    ZelkXMLDekodierer dec;
    char* const untouched = reinterpret_cast<char*>(&dec);
    char* result = untouched;
    int rc;
    size_t refused;
    {
        // The inner scope lifts the limit before the assertions run, since GoogleTest and the
        // string comparisons allocate as well. Only plain values are carried out of it.
        test::AllocLimit limit(kLimit, row.held);
        rc = dec.dekodiere(&cert, PIN, row.block.c_str(), &result, row.verfahren);
        refused = limit.refused();
    }
    // Guards the table itself: a row whose sizes no longer reach the limit would otherwise pass
    // without testing a shortage.
    EXPECT_GT(refused, 0u) << "the limit never bit";
    EXPECT_EQ(rc, row.rc);
    // Running out of memory for the output is the one outcome in this table without a result; a
    // payload that fails by itself still gives a text.
    if (row.rc == ZELK_GLOBAL_OUT_OF_MEMORY) {
        EXPECT_EQ(result, untouched);
    } else {
        ASSERT_NE(result, untouched);
        EXPECT_EQ(std::string(result), row.expected);
        std::free(result);
    }
    std::vector<std::string> lines;
    for (const auto& r : cap.ofKind(LogKind::Log)) {
        if (r.context == "ZelkXMLDekodierer") lines.push_back(r.message);
    }
    // The order matters too: the first line shows which step ran short, the last one whether the
    // loop was abandoned.
    EXPECT_EQ(lines, row.lines) << cap.dump();
    EXPECT_EQ(cert.outstanding, 0);
    EXPECT_EQ(cert.freeCalls, static_cast<int>(cert.inputs.size()));
}

// These two lines appear together when the whole decode ends for lack of memory. An element that
// merely fails has its own pair, which names the decompression step.
const std::string kNoMemory = "kein Speicher verf\374gbar";
const std::string kLoopFailed = "dekodiere() liefert ZELK_GLOBAL_UNKNOWN";

// Runs of one letter compress to very little, so the block itself stays below the limit and only
// its decoded form is large. 2 + 2 MiB plus the tags just exceeds 4 MiB, and 9/4 + 2 MiB is 4.25.
// In MetadataBufferNotToBeHad the 9/8 MiB buffer alone would pass the 4 MiB limit, so only the cap
// of 7.5 MiB on held bytes can refuse it. Factors are multiplied before dividing because 7 / 2 in
// integers would be 3.
INSTANTIATE_TEST_SUITE_P(
    Decoder, MemoryLimitTable,
    ::testing::Values(
        MemoryRow{"PayloadTooLargeToHold", LOHN,
                  "<Nutzdatenblock><Nutzdaten>" + payload(std::string(32 * kMiB, 'g')) + "</Nutzdaten><Nutzdaten>" +
                      payload("<klein/>") + "</Nutzdaten></Nutzdatenblock>",
                  ZELK_DECODER_PARTIAL,
                  "<Nutzdatenblock><Nutzdaten></Nutzdaten><Nutzdaten><klein/></Nutzdaten></Nutzdatenblock>",
                  {"Ausnahme aufgetreten in dekomprimiere()", "Dekomprimierung des Datenpakets fehlgeschlagen"}},
        MemoryRow{"PayloadTooLargeToHoldThenMetadata", ABHOLUNG,
                  "<Nutzdatenblock><Datenpaket>" + payload(std::string(24 * kMiB, 'g')) + "</Datenpaket><Metadaten>" +
                      b64("<m/>") + "</Metadaten></Nutzdatenblock>",
                  ZELK_DECODER_PARTIAL,
                  "<Nutzdatenblock><Datenpaket></Datenpaket><Metadaten><m/></Metadaten></Nutzdatenblock>",
                  {"Ausnahme aufgetreten in dekomprimiere()", "Dekomprimierung des Datenpakets fehlgeschlagen"}},
        // Each element alone could be held; the output with both cannot.
        MemoryRow{"MetadataBeyondOutput", ABHOLUNG,
                  "<Nutzdatenblock><Datenpaket>" + payload(std::string(2 * kMiB, 'g')) + "</Datenpaket><Metadaten>" +
                      b64(std::string(2 * kMiB, 'm')) + "</Metadaten></Nutzdatenblock>",
                  ZELK_GLOBAL_OUT_OF_MEMORY, "", {kNoMemory, kLoopFailed}},
        // The block, the payload's output (4 MiB) and the metadata's text hold
        // about 7 MiB: the output cannot grow by the metadata, and the Base64
        // decoding's own buffer (1.1 MiB) is refused too. That is a lack of
        // memory, not bad Base64.
        MemoryRow{"MetadataBufferNotToBeHad", ABHOLUNG,
                  "<Nutzdatenblock><Datenpaket>" + payload(std::string(7 * kMiB / 2, 'g')) +
                      "</Datenpaket><Metadaten>" + b64(std::string(9 * kMiB / 8, 'm')) + "</Metadaten></Nutzdatenblock>",
                  ZELK_GLOBAL_OUT_OF_MEMORY, "", {kNoMemory, kLoopFailed}, 15 * kMiB / 2},
        MemoryRow{"PayloadBeyondOutput", LOHN,
                  "<Nutzdatenblock><Nutzdaten>" + payload(std::string(9 * kMiB / 4, 'g')) + "</Nutzdaten><Nutzdaten>" +
                      payload(std::string(2 * kMiB, 'h')) + "</Nutzdaten></Nutzdatenblock>",
                  ZELK_GLOBAL_OUT_OF_MEMORY, "", {kNoMemory, kLoopFailed}},
        // Not compressed: the token library's copy takes the inflater's place.
        MemoryRow{"TokenLibraryOutputBeyondOutput", LOHN,
                  "<Nutzdatenblock><Nutzdaten>" + payload(std::string(9 * kMiB / 4, 'g')) + "</Nutzdaten><Nutzdaten>" +
                      b64(std::string(2 * kMiB, 'p')) + "</Nutzdaten></Nutzdatenblock>",
                  ZELK_GLOBAL_OUT_OF_MEMORY, "",
                  {"Ausnahme (ZLibException) aufgetreten in dekomprimiere(): Inflater: incorrect header check",
                   kNoMemory, kLoopFailed}}),
    [](const ::testing::TestParamInfo<MemoryRow>& info) { return std::string(info.param.name); });

// Made with: printf '<Lohn>aus compress, aus compress</Lohn>' | compress -c | xxd -i
const unsigned char kUnixCompressed[] = {
    0x1f, 0x9d, 0x90, 0x3c, 0x98, 0xbc, 0x41, 0xe3, 0xc6, 0x47, 0x98, 0x3a, 0x73, 0x40, 0x8c, 0x79, 0xd3, 0x06, 0x8e,
    0x9c, 0x32, 0x73, 0xe6, 0xb0, 0x00, 0x71, 0x30, 0xe1, 0xc2, 0x86, 0x0f, 0x23, 0xf2, 0x78, 0x21, 0x90, 0xa0, 0x0f};

// Data that the inflater refuses goes to the token library's decompressor.
TEST(Decoder, RefusedByInflaterFallsBackToTokenLibrary) {
    struct Row {
        const char* name;
        std::string plaintext;
        int rc;
        std::string element;  // the element's decoded content
    };
    // The lengths are given explicitly because the compressed bytes include a zero and the array
    // has no terminator; a plain C string would be cut or run on.
    const std::vector<Row> rows = {
        {"UnixCompress", std::string(reinterpret_cast<const char*>(kUnixCompressed), sizeof kUnixCompressed), 0,
         "<Lohn>aus compress, aus compress</Lohn>"},
        // Not compressed at all: the token library hands back a copy.
        {"NotCompressed", "plain text", 0, "plain text"},
        {"BadCompressHeader", std::string("\x1f\x9d\xff\x01\x02", 5), ZELK_DECODER_PARTIAL, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zelk::testing::LogCapture cap;
        // A good gzip element follows in each row, so a fallback that left the output or the
        // inflater in a bad state would show in the second element.
        Decoded d = decode("<Nutzdatenblock><Nutzdaten>" + b64(row.plaintext) + "</Nutzdaten><Nutzdaten>" +
                           payload("<z/>") + "</Nutzdaten></Nutzdatenblock>");
        EXPECT_EQ(d.rc, row.rc);
        EXPECT_EQ(d.text, "<Nutzdatenblock><Nutzdaten>" + row.element + "</Nutzdaten><Nutzdaten><z/></Nutzdaten>"
                          "</Nutzdatenblock>");
        bool inflaterLine = false;
        for (const auto& r : cap.ofKind(LogKind::Log)) {
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // reason after the colon differs between inputs and is not compared.
            if (r.context == "ZelkXMLDekodierer" &&
                r.message.rfind("Ausnahme (ZLibException) aufgetreten in dekomprimiere(): ", 0) == 0) {
                inflaterLine = true;
            }
        }
        // Required in the successful rows as well: the inflater is tried first each time, and its
        // refusal is logged even when the fallback then succeeds.
        EXPECT_TRUE(inflaterLine) << cap.dump();
        // Compares two truth values: the failure line must be present when the row fails and
        // absent when the fallback worked.
        EXPECT_EQ(logged(cap, "Dekomprimierung des Datenpakets fehlgeschlagen"), row.rc != 0) << cap.dump();
    }
}

// The inflater writes its output before the wrong check makes it give up:
// the token library's copy takes the place of all of it.
TEST(Decoder, TokenLibraryReplacesWhatWasInflated) {
    // The stream is valid up to its check value, so the inflater has produced output by the time
    // it fails. The token library then returns the stream itself as a copy, headers included, and
    // that is what full contains.
    const std::string plaintext = storedZlib(std::string(200000, 'i'), "\x01\x02\x03\x04");
    const std::string full = "<Nutzdatenblock><Nutzdaten>" + plaintext + "</Nutzdaten></Nutzdatenblock>";
    test::TestCert cert;
    Decoded d = decode(cert, "<Nutzdatenblock><Nutzdaten>" + b64(plaintext) + "</Nutzdaten></Nutzdatenblock>", LOHN,
                       PIN, full.size() + 1);
    EXPECT_EQ(d.rc, 0);
    // The copy holds the zero bytes of the block headers: the host's text
    // ends at the first, zeros follow up to the output's length + 1.
    const size_t zero = full.find('\0');
    // The first zero is at 29: 16 characters of root tag, 11 of the element tag, 2 of stream
    // header, then the header byte 0 of a block that is not the last. Had inflated output
    // remained, the letter "i" would stand at 27 already.
    ASSERT_NE(zero, std::string::npos);
    EXPECT_EQ(d.raw, full.substr(0, zero) + std::string(full.size() + 1 - zero, '\0'));
}

TEST(Decoder, TraceLines) {
    zelk::testing::LogCapture cap;
    // The length reappears as the byte count in the trace line expected below, so both numbers
    // must change together.
    std::string xml(12345, 'q');
    Decoded d = decode("<Nutzdatenblock><Nutzdaten>" + payload(xml) + "</Nutzdaten><Metadaten>" + b64("m") +
                           "</Metadaten></Nutzdatenblock>",
                       LOHN);
    EXPECT_EQ(d.rc, 0);
    std::vector<std::string> banners;
    // Log lines are left out; the rest stays in order, which shows how the calls nest.
    for (const auto& r : cap.records()) {
        if (r.kind == LogKind::Enter) banners.push_back("> " + r.message);
        if (r.kind == LogKind::Leave) banners.push_back("< " + r.message);
        if (r.kind == LogKind::Trace) banners.push_back(r.message);
    }
    // Extraction appears twice for one payload: the second call finds no further target and ends
    // the loop, since Metadaten is an ordinary tag under LOHN. Decrypting and decompressing run
    // only after a successful extraction.
    const std::vector<std::string> expected = {
        "> ZelkXMLDekodierer::dekodiere()",
        "> ZelkXMLDekodierer::extrahiereDatenAusElement()",
        "< ZelkXMLDekodierer::extrahiereDatenAusElement()",
        "> ZelkXMLDekodierer::entschluessle()",
        "< ZelkXMLDekodierer::entschluessle()",
        "> ZelkXMLDekodierer::dekomprimiere()",
        "In Summe wurden 12345 Bytes geschrieben",
        "< ZelkXMLDekodierer::dekomprimiere()",
        "> ZelkXMLDekodierer::extrahiereDatenAusElement()",
        "< ZelkXMLDekodierer::extrahiereDatenAusElement()",
        "< ZelkXMLDekodierer::dekodiere()",
    };
    EXPECT_EQ(banners, expected) << cap.dump();

    // Without tracing only the log lines remain.
    zelk::testing::setLevel("zelkcrypt.ZelkXMLDekodierer", LogLevel::Info);
    // Removes the traces of the first decode, which would fail the check that only log lines
    // remain.
    cap.clear();
    decode("<Nutzdatenblock><Nutzdaten>FAIL</Nutzdaten></Nutzdatenblock>");
    for (const auto& r : cap.records()) EXPECT_EQ(r.kind, LogKind::Log) << cap.dump();
    // The loop above passes on an empty list, so this makes sure the failed element was logged at
    // all.
    EXPECT_FALSE(cap.records().empty());
    // The level is global and would otherwise stay reduced for later tests that expect trace
    // lines.
    zelk::testing::setLevel("zelkcrypt.ZelkXMLDekodierer", LogLevel::Trace);
}

TEST(Decoder, ManyElementsInOneBlock) {
    // Thousands of elements, each one's content passed whole and decoded in place.
    test::TestCert cert;
    // Keeps the trace lines of 6000 elements out of the log; the full level returns right after
    // the decode.
    zelk::testing::setLevel(LogLevel::Info);
    std::string block = "<Nutzdatenblock>\n";
    // Both texts grow in step from the same first line: block takes the encoded content, expected
    // the plain one.
    std::string expected = block;
    for (int i = 0; i < 3000; ++i) {
        // Between 0 and 49 filler characters, so neighbouring elements differ in length and a
        // wrong offset in the output cannot go unnoticed.
        std::string xml = "<Satz nr=\"" + std::to_string(i) + "\">" + std::string(i % 50, 'x') + "</Satz>";
        block += "<Datenpaket>" + payload(xml) + "</Datenpaket><Metadaten>" + b64(std::to_string(i)) +
                 "</Metadaten>\n";
        expected += "<Datenpaket>" + xml + "</Datenpaket><Metadaten>" + std::to_string(i) + "</Metadaten>\n";
    }
    block += "</Nutzdatenblock>\n";
    expected += "</Nutzdatenblock>\n";
    Decoded d = decode(cert, block, ABHOLUNG, PIN);
    zelk::testing::setLevel(LogLevel::Trace);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, expected);
    // Only the 3000 Datenpaket elements go through the handle; the metadata is decoded without it.
    EXPECT_EQ(cert.inputs.size(), 3000u);
}

// The gzip command's output is a payload like ours.
TEST(Decoder, PayloadMadeByGzipCommand) {
    if (!test::haveTool("gzip")) GTEST_SKIP() << "gzip not installed";
    test::TempDir dir;
    std::string xml = "<Lohn><Betrag>1234,56</Betrag><Name>M\374ller</Name></Lohn>\n";
    test::writeFile(dir.file("p.xml"), xml);
    // Given a file, gzip also stores its name in the header, an optional field that the payloads
    // built with zlib here do not have. The decoder must skip it.
    ASSERT_EQ(test::runCommand("gzip -9 -c '" + dir.file("p.xml") + "' > '" + dir.file("p.gz") + "'"), 0);
    std::string gz = test::readFile(dir.file("p.gz"));
    Decoded d = decode("<Nutzdatenblock><Nutzdaten>" + b64(gz) + "</Nutzdaten></Nutzdatenblock>");
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.text, "<Nutzdatenblock><Nutzdaten>" + xml + "</Nutzdaten></Nutzdatenblock>");
}

// Defined outside this file; C linkage keeps its name unmangled so that both sides link.
extern "C" int decoderFuzzOne(const uint8_t* data, size_t size);

TEST(Decoder, FuzzCorpusReplays) {
    const std::string dir = std::string(ZELK_FUZZ_CORPUS_DIR) + "/decoder";
    DirReader reader(dir, "*");
    // With no corpus files the loop would do nothing and the test would pass, so an empty
    // directory counts as a failure.
    ASSERT_FALSE(reader.getFiles().empty());
    zelk::testing::setLevel(LogLevel::Info);
    for (const auto& f : reader.getFiles()) {
        const std::string data = test::readFile(dir + "/" + f);
        // Each stored input runs in this process, so a crash ends the whole test program; the file
        // name is printed only when the return value is wrong.
        EXPECT_EQ(decoderFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0) << f;
    }
}
