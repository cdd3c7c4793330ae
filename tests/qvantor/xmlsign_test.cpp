// XML signing of the stand-in: the signature verifies with a standard
// verifier, covers exactly the referenced content, and bad input is refused.
#include <string>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include "qvantortest.h"
#include "support/tempdir.h"

using namespace qvtest;
using zelk::test::TempDir;

namespace {

// XPath 1.0 has no default namespace, so an unprefixed name would miss these elements. The
// documents do not declare the prefix; the library has to bind it to the root's default namespace.
const char kSigXPath[] = "//tadrinDefaultNs:Sig";
// here() is the node that holds the expression inside the signature. The path climbs from there to
// the enclosing Nutzdatenblock and down to its Nutzdaten, so it selects something only if the
// signature sits inside such a block.
const char kNutzdaten[] = "here()/ancestor::tadrinDefaultNs:Nutzdatenblock/tadrinDefaultNs:Nutzdaten";
// Searches from the document root, so it works wherever the signature is placed.
const char kDatenTeil[] = "//tadrinDefaultNs:DatenTeil";

// Documents of the response kind, Windows-1252 text included: for send-sig
// the signature goes into the Nutzdatenblock, for send-auth into the header.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<Transfer xmlns=\"http://www.example.org/tadrin/1\"><Kopf><Verfahren>TadrinLohn</Verfahren></Kopf>"
    "<DatenTeil><Nutzdatenblock><NutzdatenHeader><Empfaenger>F1</Empfaenger></NutzdatenHeader>"
    "<Nutzdaten><Betrag>Gr\374\337e 42</Betrag></Nutzdaten><Sig/></Nutzdatenblock></DatenTeil></Transfer>\n";
const std::string kAuthDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Transfer xmlns=\"http://www.example.org/tadrin/1\"><Kopf><Verfahren>TadrinLohn</Verfahren><Sig/></Kopf>"
    "<DatenTeil><Nutzdatenblock><NutzdatenHeader><Empfaenger>F1</Empfaenger></NutzdatenHeader>"
    "<Nutzdaten><Betrag>42</Betrag></Nutzdaten></Nutzdatenblock></DatenTeil></Transfer>\n";

// Outcome of one signing call; xml stays empty unless rc is 0.
struct Signed {
    int rc = -1;
    std::string xml;
    std::string error;
};

// Copies the result into a string and frees the library's buffer, so callers own nothing. Mind the
// order: here the reference comes before the signature path, in qvantSign after it, and as both
// are plain C strings a swap would compile.
Signed sign(int token, const std::string& xml, const char* refXPath, const char* pin = kPin,
            const char* sigXPath = kSigXPath) {
    Signed s;
    char err[1024];
    char* out = nullptr;
    int len = 0;
    s.rc = qvantSign(token, pin, xml.data(), static_cast<int>(xml.size()), sigXPath, refXPath, &out, &len, err,
                     sizeof err, nullptr);
    // Read after success as well, so the library must terminate the buffer in both cases.
    s.error = err;
    if (s.rc == 0) {
        s.xml.assign(out, static_cast<size_t>(len));
        EXPECT_EQ(qvantFree(out, nullptr), 0);
    }
    return s;
}

// Verifies the first ds:Signature with the certificate in certPem (xmlsec is
// initialised by the library's first signing call).
bool verifies(const std::string& xml, const std::string& certPem) {
    // No encoding is passed, so the parser follows the XML declaration, which matters for the
    // ISO-8859-1 document. Unparsable text gives false just like a bad signature, so the tests
    // first show that the unchanged document verifies.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return false;
    bool ok = false;
    xmlNode* node = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtx* ctx = xmlSecDSigCtxCreate(nullptr);
    if (node != nullptr && ctx != nullptr) {
        // Setting the key directly makes the given certificate decide, not the one embedded in the
        // document. The context owns the key and frees it when destroyed.
        ctx->signKey = xmlSecOpenSSLAppKeyLoad(certPem.c_str(), xmlSecKeyDataFormatCertPem, nullptr, nullptr, nullptr);
        // A return value of 0 only means that the processing ran through; a signature that does
        // not match shows up in status alone.
        ok = ctx->signKey != nullptr && xmlSecDSigCtxVerify(ctx, node) == 0 && ctx->status == xmlSecDSigStatusSucceeded;
    }
    // The context refers to nodes of the document, so it goes first.
    if (ctx != nullptr) xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    return ok;
}

// Changes the first occurrence only, in a copy. A missing search text fails the test, as otherwise
// a tampering check would run on an unchanged document.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) text.replace(p, from.size(), to);
    return text;
}

}  // namespace

TEST(QvantorSign, NutzdatenReferenceVerifiesAndCoversOnlyTheNutzdaten) {
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    Signed s = sign(t.handle, kDocument, kNutzdaten);
    ASSERT_EQ(s.rc, 0) << s.error;
    // rfind with position 0 can match only at the start, so this is a prefix test: the declaration
    // must keep its original encoding.
    EXPECT_EQ(s.xml.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u) << s.xml.substr(0, 80);
    // The octal escapes are the single bytes FC and DF; in UTF-8 each of these letters would take
    // two bytes and the search would fail.
    EXPECT_NE(s.xml.find("Gr\374\337e 42"), std::string::npos);  // still Latin-1 bytes
    // Placed into the Sig element the XPath names.
    EXPECT_NE(s.xml.find("<Sig><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos);
    EXPECT_NE(s.xml.find("http://www.w3.org/2002/06/xmldsig-filter2"), std::string::npos);
    EXPECT_NE(s.xml.find("<X509Certificate>"), std::string::npos);

    const std::string cert = keyPath("a.cert.pem");
    EXPECT_TRUE(verifies(s.xml, cert));
    // The closing tag is part of the search text so that a chance "42" in the signature's Base64
    // is not hit instead.
    EXPECT_FALSE(verifies(replaced(s.xml, "42</Betrag>", "43</Betrag>"), cert));
    // Outside the reference: not covered.
    EXPECT_TRUE(verifies(replaced(s.xml, ">F1<", ">F2<"), cert));
    EXPECT_FALSE(verifies(s.xml, keyPath("b.cert.pem")));
}

// Complements the test above: the same change of F1 to F2 breaks the signature here, because the
// NutzdatenHeader lies inside DatenTeil, while the header outside it stays free to change.
TEST(QvantorSign, DatenTeilReference) {
    Token t(keyPath("b.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    Signed s = sign(t.handle, kAuthDocument, kDatenTeil);
    ASSERT_EQ(s.rc, 0) << s.error;
    // The signature lands in the Kopf, ahead of the data it covers, and so is not part of its own
    // reference.
    EXPECT_LT(s.xml.find("<Signature"), s.xml.find("<DatenTeil>"));
    const std::string cert = keyPath("b.cert.pem");
    EXPECT_TRUE(verifies(s.xml, cert));
    EXPECT_FALSE(verifies(replaced(s.xml, ">F1<", ">F2<"), cert));
    EXPECT_FALSE(verifies(replaced(s.xml, ">42<", ">43<"), cert));
    EXPECT_TRUE(verifies(replaced(s.xml, ">TadrinLohn<", ">TadrinDatenabholung<"), cert));
}

// Checks with a separate program that takes the key from the embedded certificate and accepts it
// through the trusted one, a path that verifies() does not use.
TEST(QvantorSign, XmlsecCommandVerifies) {
    if (!zelk::test::haveTool("xmlsec1")) GTEST_SKIP() << "xmlsec1 not installed";
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    Signed s = sign(t.handle, kDocument, kNutzdaten);
    ASSERT_EQ(s.rc, 0) << s.error;
    TempDir dir;
    zelk::test::writeFile(dir.file("signed.xml"), s.xml);
    zelk::test::writeFile(dir.file("tampered.xml"), replaced(s.xml, "42</Betrag>", "43</Betrag>"));
    // Ends with an open quote; each use appends the file name and the closing quote.
    const std::string cmd = "xmlsec1 --verify --trusted-pem '" + keyPath("a.cert.pem") + "' '";
    EXPECT_EQ(zelk::test::runCommand(cmd + dir.file("signed.xml") + "' >/dev/null 2>&1"), 0);
    EXPECT_NE(zelk::test::runCommand(cmd + dir.file("tampered.xml") + "' >/dev/null 2>&1"), 0);
}

// Each row departs from a working call in one respect, so its code can be traced to that cause. In
// the row with the signature in the Kopf, here() finds no enclosing Nutzdatenblock, and the empty
// selection is a signing error.
TEST(QvantorSign, Refusals) {
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0) << t.error;
    struct Row {
        const char* what;
        std::string xml;
        const char* ref;
        const char* sig;
        const char* pin;
        int code;
    } rows[] = {
        {"unknown operation", kDocument, "unknown", kSigXPath, kPin, QVANT_E_OPERATION},
        {"no namespace", "<Transfer><Nutzdatenblock><Nutzdaten>x</Nutzdaten><Sig/></Nutzdatenblock></Transfer>",
         kNutzdaten, kSigXPath, kPin, QVANT_E_XML_NAMESPACE},
        {"not well-formed", "<Transfer xmlns=\"urn:x\"><Sig></Transfer>", kNutzdaten, kSigXPath, kPin,
         QVANT_E_XML_PARSE},
        {"no signature element", kDocument, kNutzdaten, "//tadrinDefaultNs:Signatur", kPin, QVANT_E_SIG_ELEMENT},
        {"reference selects nothing", kDocument, "//tadrinDefaultNs:Nichts", kSigXPath, kPin, QVANT_E_SIGN},
        {"signature outside the Nutzdatenblock", kAuthDocument, kNutzdaten, kSigXPath, kPin, QVANT_E_SIGN},
        {"wrong PIN", kDocument, kNutzdaten, kSigXPath, "000000", QVANT_E_PIN_WRONG},
    };
    for (const Row& r : rows) {
        Signed s = sign(t.handle, r.xml, r.ref, r.pin, r.sig);
        EXPECT_EQ(s.rc, r.code) << r.what;
        EXPECT_NE(s.error, "") << r.what;
    }
    char* out = nullptr;
    int len = 0;
    // Called directly, since a std::string cannot supply a null document.
    EXPECT_EQ(qvantSign(t.handle, kPin, nullptr, 0, kSigXPath, kNutzdaten, &out, &len, nullptr, 0, nullptr),
              QVANT_E_PARAM);
}

// Declares an external entity that points to a local file and uses it within the signed data. If
// the parser resolved it, the file's text would appear in the output.
TEST(QvantorSign, ExternalEntitiesAreNotLoaded) {
    TempDir dir;
    zelk::test::writeFile(dir.file("secret.txt"), "GEHEIM-1234");
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Transfer [<!ENTITY ext SYSTEM \"file://" +
                            dir.file("secret.txt") +
                            "\">]>\n<Transfer xmlns=\"urn:x\"><Nutzdatenblock><Nutzdaten>&ext;</Nutzdaten><Sig/>"
                            "</Nutzdatenblock></Transfer>";
    Token t(keyPath("a.p12"));
    ASSERT_EQ(t.rc, 0);
    Signed s = sign(t.handle, xml, kNutzdaten);
    // Signing may succeed or refuse; the file's content must not be read.
    EXPECT_EQ(s.xml.find("GEHEIM"), std::string::npos);
    // Parser messages can quote content, so the error text is searched too. After a refusal xml is
    // empty, and this is the check that counts.
    EXPECT_EQ(s.error.find("GEHEIM"), std::string::npos);
}
