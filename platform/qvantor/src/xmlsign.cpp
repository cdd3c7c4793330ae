// XML signing: an enveloped W3C XML signature over the nodes that the
// reference XPath selects, placed into the element the signature XPath names.
#include "internal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/xslt.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace qvantor {

namespace {

const xmlChar kNsPrefix[] = "tadrinDefaultNs";

// The xmlsec errors of the signing call running on this thread (see
// CallErrors), NULL outside one. Only a pointer: thread storage with a
// destructor would keep this library mapped after it is unloaded.
thread_local std::string* callErrors = nullptr;

void collectXmlsecError(const char* file, int line, const char* func, const char* errorObject,
                        const char* errorSubject, int reason, const char* msg) {
    (void)file;
    (void)line;
    (void)errorObject;
    std::string* errors = callErrors;
    if (errors == nullptr || !errors->empty()) return;  // the first is the cause
    *errors = std::string(func ? func : "?") + ": " + (errorSubject ? errorSubject : "") + " reason " +
              std::to_string(reason) + (msg ? std::string(" ") + msg : std::string());
}

// Collects the xmlsec errors on this thread into the caller's text for the
// length of one call.
class CallErrors {
public:
    explicit CallErrors(std::string& text) : previous_(callErrors) { callErrors = &text; }
    ~CallErrors() { callErrors = previous_; }
    CallErrors(const CallErrors&) = delete;
    CallErrors& operator=(const CallErrors&) = delete;

private:
    std::string* previous_;
};

// What this library started in xmlsec, and what xmlsec changed in libxml2.
struct XmlsecStarted {
    bool core = false;    // xmlSecInit
    bool app = false;     // xmlSecCryptoAppInit
    bool crypto = false;  // xmlSecCryptoInit
    xmlExternalEntityLoader loaderBefore = nullptr;  // libxml2's, before xmlSecInit
    xmlExternalEntityLoader xmlsecLoader = nullptr;  // the one xmlSecInit put in its place
} started;

// Shuts down what this library started in xmlsec, in the reverse order,
// when it is unloaded or the process ends. Neither xmlsec nor libxslt keeps a
// count of its initialisations, so a host that uses them itself must not
// unload this library while it does. Built after OpenSSL's start-up, so it
// runs before OpenSSL's clean-up at exit. xmlsec's error callback becomes its
// own default again (a host may still hold xmlsec), and libxml2, which may
// outlive xmlsec, gets back the entity loader it had before, unless someone
// has replaced xmlsec's since: xmlsec's shutdown leaves its own in place.
struct XmlsecTeardown {
    XmlsecTeardown() { startOpenssl(); }
    ~XmlsecTeardown() {
        if (started.crypto) xmlSecCryptoShutdown();
        if (started.app) xmlSecCryptoAppShutdown();
        if (started.core) {
            xmlSecShutdown();
            // xmlSecInit set up libxslt's globals (its XSLT transform), and
            // its shutdown leaves them: without this, each unload loses them.
            xsltCleanupGlobals();
            xmlSecErrorsSetCallback(xmlSecErrorsDefaultCallback);
            if (xmlGetExternalEntityLoader() == started.xmlsecLoader) {
                xmlSetExternalEntityLoader(started.loaderBefore);
            }
        }
        started = XmlsecStarted();
    }
} xmlsecTeardown;

// Initialises libxml2 and xmlsec once; false when xmlsec cannot start.
bool initXmlsec() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        initCrypto();
        xmlInitParser();
        started.loaderBefore = xmlGetExternalEntityLoader();
        if (xmlSecInit() < 0) return;
        started.core = true;
        started.xmlsecLoader = xmlGetExternalEntityLoader();
        if (xmlSecCheckVersion() != 1) return;
        if (xmlSecCryptoAppInit(nullptr) < 0) return;
        started.app = true;
        if (xmlSecCryptoInit() < 0) return;
        started.crypto = true;
        // Failures become our error texts, not lines on standard error.
        xmlSecErrorsSetCallback(collectXmlsecError);
        ready = true;
    });
    return ready;
}

void ignoreXmlError(void*, const char*, ...) {}

// Silences libxml2's messages on this thread for one call and puts the
// caller's handler back afterwards.
class QuietXml {
public:
    QuietXml() : func_(xmlGenericError), context_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, ignoreXmlError);
    }
    ~QuietXml() { xmlSetGenericErrorFunc(context_, func_); }
    QuietXml(const QuietXml&) = delete;
    QuietXml& operator=(const QuietXml&) = delete;

private:
    xmlGenericErrorFunc func_;
    void* context_;
};

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathCtxFree {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjFree {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct DSigCtxFree {
    void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
struct KeyFree {
    void operator()(xmlSecKey* k) const { xmlSecKeyDestroy(k); }
};
struct KeyDataFree {
    void operator()(xmlSecKeyData* d) const { xmlSecKeyDataDestroy(d); }
};

// The xmlsec key: RSA private key plus the certificate for KeyInfo.
Status makeSignKey(const KeyPair& pair, const std::string& xmlsecErrors,
                   std::unique_ptr<xmlSecKey, KeyFree>& out) {
    PKeyPtr key(EVP_PKEY_dup(pair.key.get()));
    X509Ptr cert(X509_dup(pair.cert.get()));
    if (!key || !cert) return failure(QVANT_E_NO_MEMORY, "out of memory");
    std::unique_ptr<xmlSecKeyData, KeyDataFree> value(xmlSecOpenSSLEvpKeyAdopt(key.get()));
    if (!value) return failure(QVANT_E_SIGN, "key not usable for XML signing: " + xmlsecErrors);
    key.release();  // owned by value now
    std::unique_ptr<xmlSecKey, KeyFree> k(xmlSecKeyCreate());
    if (!k || xmlSecKeySetValue(k.get(), value.get()) < 0) return failure(QVANT_E_NO_MEMORY, "out of memory");
    value.release();  // owned by k
    std::unique_ptr<xmlSecKeyData, KeyDataFree> x509(xmlSecKeyDataCreate(xmlSecOpenSSLKeyDataX509Id));
    if (!x509 || xmlSecOpenSSLKeyDataX509AdoptCert(x509.get(), cert.get()) < 0) {
        return failure(QVANT_E_NO_MEMORY, "out of memory");
    }
    cert.release();  // owned by x509
    if (xmlSecKeyAdoptData(k.get(), x509.get()) < 0) return failure(QVANT_E_NO_MEMORY, "out of memory");
    x509.release();  // owned by k
    out = std::move(k);
    return Status();
}

// xmlsecErrors: what xmlsec reports during the call (see CallErrors).
Status signDocument(xmlDoc* doc, const char* sigXPath, const char* refXPath, const KeyPair& pair,
                    const std::string& xmlsecErrors) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr) return failure(QVANT_E_XML_PARSE, "document has no element");
    if (root->ns == nullptr || root->ns->href == nullptr || root->ns->href[0] == '\0') {
        return failure(QVANT_E_XML_NAMESPACE, "document element has no namespace");
    }
    const xmlChar* href = root->ns->href;

    std::unique_ptr<xmlXPathContext, XPathCtxFree> ctx(xmlXPathNewContext(doc));
    if (!ctx || xmlXPathRegisterNs(ctx.get(), kNsPrefix, href) != 0) {
        return failure(QVANT_E_NO_MEMORY, "out of memory");
    }
    std::unique_ptr<xmlXPathObject, XPathObjFree> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(sigXPath), ctx.get()));
    xmlNode* sigParent = nullptr;
    if (found && found->type == XPATH_NODESET && found->nodesetval != nullptr) {
        for (int i = 0; i < found->nodesetval->nodeNr && sigParent == nullptr; ++i) {
            if (found->nodesetval->nodeTab[i]->type == XML_ELEMENT_NODE)
                sigParent = found->nodesetval->nodeTab[i];
        }
    }
    if (sigParent == nullptr) {
        return failure(QVANT_E_SIG_ELEMENT, std::string("no element for ") + sigXPath);
    }

    xmlNode* signNode =
        xmlSecTmplSignatureCreate(doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (signNode == nullptr) return failure(QVANT_E_NO_MEMORY, "signature template not created");
    if (xmlAddChild(sigParent, signNode) == nullptr) {
        xmlFreeNode(signNode);
        return failure(QVANT_E_NO_MEMORY, "signature template not placed");
    }
    // From here the template belongs to the document.
    xmlNode* ref = xmlSecTmplSignatureAddReference(signNode, xmlSecTransformSha256Id, nullptr,
                                                   reinterpret_cast<const xmlChar*>(""), nullptr);
    const xmlChar* nsList[] = {kNsPrefix, href, nullptr};
    xmlNode* filter = ref ? xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) : nullptr;
    filter = filter ? xmlSecTmplReferenceAddTransform(ref, xmlSecTransformXPath2Id) : nullptr;
    if (filter == nullptr ||
        xmlSecTmplTransformAddXPath2(filter, reinterpret_cast<const xmlChar*>("intersect"),
                                     reinterpret_cast<const xmlChar*>(refXPath), nsList) < 0) {
        return failure(QVANT_E_SIGN, "reference template not created: " + xmlsecErrors);
    }
    xmlNode* keyInfo = xmlSecTmplSignatureEnsureKeyInfo(signNode, nullptr);
    if (keyInfo == nullptr || xmlSecTmplKeyInfoAddX509Data(keyInfo) == nullptr) {
        return failure(QVANT_E_SIGN, "key info template not created");
    }

    std::unique_ptr<xmlSecKey, KeyFree> key;
    Status st = makeSignKey(pair, xmlsecErrors, key);
    if (!st.ok()) return st;
    std::unique_ptr<xmlSecDSigCtx, DSigCtxFree> dsig(xmlSecDSigCtxCreate(nullptr));
    if (!dsig) return failure(QVANT_E_NO_MEMORY, "out of memory");
    dsig->signKey = key.release();  // the context destroys it
    // Keep the canonical bytes of the reference, to refuse a signature that
    // would cover nothing.
    dsig->flags |= XMLSEC_DSIG_FLAGS_STORE_SIGNEDINFO_REFERENCES;
    if (xmlSecDSigCtxSign(dsig.get(), signNode) < 0) {
        return failure(QVANT_E_SIGN, "signing failed: " + xmlsecErrors);
    }
    auto* refCtx = static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&dsig->signedInfoReferences, 0));
    xmlSecBuffer* covered = refCtx != nullptr ? xmlSecDSigReferenceCtxGetPreDigestBuffer(refCtx) : nullptr;
    if (covered == nullptr || xmlSecBufferGetSize(covered) == 0) {
        return failure(QVANT_E_SIGN, std::string("reference selects nothing: ") + refXPath);
    }
    return Status();
}

}  // namespace

}  // namespace qvantor

using namespace qvantor;

extern "C" int qvantSign(int token, const char* pin, const char* xml, int xmlLength, const char* sigXPath,
                         const char* refXPath, char** out, int* outLength, char* errorText, int errorTextSize,
                         const qvantLogRecord* log) {
    Call call("qvantSign", errorText, errorTextSize, log);
    if (xml == nullptr || xmlLength < 0 || sigXPath == nullptr || refXPath == nullptr || out == nullptr ||
        outLength == nullptr) {
        return call.finish(failure(QVANT_E_PARAM, "XML, both XPaths and the output are required"));
    }
    if (std::strcmp(refXPath, "unknown") == 0) {
        return call.finish(failure(QVANT_E_OPERATION, "unknown operation: no reference to sign"));
    }
    if (!initXmlsec()) return call.finish(failure(QVANT_E_INTERNAL, "XML security library not available"));
    TokenLease lease;
    Status st = lease.acquire(token);
    if (!st.ok()) return call.finish(st);
    KeyPair pair;
    st = lease.openKey(pin, pair);
    if (!st.ok()) return call.finish(st);

    QuietXml quiet;
    std::string xmlsecErrors;
    CallErrors collect(xmlsecErrors);
    // No network, no DTD loading, no entity substitution: the document is data.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
        xml, xmlLength, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        std::string why = (e != nullptr && e->message != nullptr) ? e->message : "";
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
        return call.finish(failure(QVANT_E_XML_PARSE, "XML not well-formed: " + why));
    }
    st = signDocument(doc.get(), sigXPath, refXPath, pair, xmlsecErrors);
    if (!st.ok()) return call.finish(st);

    xmlChar* text = nullptr;
    int size = 0;
    const char* encoding = doc->encoding != nullptr ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
    xmlDocDumpMemoryEnc(doc.get(), &text, &size, encoding);
    if (text == nullptr || size < 0) {
        xmlFree(text);
        return call.finish(failure(QVANT_E_INTERNAL, "signed document not serialisable"));
    }
    unsigned char* mem = copyOut(text, static_cast<std::size_t>(size));
    xmlFree(text);
    if (mem == nullptr) return call.finish(failure(QVANT_E_NO_MEMORY, "out of memory"));
    *out = reinterpret_cast<char*>(mem);
    *outLength = size;
    call.log(QVANT_LOG_DEBUG, "signed " + std::to_string(xmlLength) + " bytes of XML");
    return call.finish(Status());
}
