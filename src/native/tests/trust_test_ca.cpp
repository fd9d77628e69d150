// Test environment only: loaded with LD_PRELOAD into the web engine's network process, it adds the certificate
// authorities of the PEM file named by QEL_TEST_TRUSTED_CA wherever the TLS backend loads a file of trusted
// authorities (the system's), so that a test's loopback https server with a certificate from its own test authority is
// verified as a real site's would be. The engine offers no way of adding an authority.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// The GnuTLS call as the library exports it; its headers are not needed for that.
using TrustList = struct gnutls_x509_trust_list_st*;
constexpr int pem_format = 1; // GNUTLS_X509_FMT_PEM

extern "C" int gnutls_x509_trust_list_add_trust_file(TrustList list, const char* ca_file, const char* crl_file,
    int format, unsigned int tl_flags, unsigned int tl_vflags)
{
    using TrustFile = int (*)(TrustList, const char*, const char*, int, unsigned int, unsigned int);
    // The TLS module loads GnuTLS privately, out of reach of RTLD_NEXT: its handle is asked instead.
    static const TrustFile real = [] {
        void* library = dlopen("libgnutls.so.30", RTLD_NOW | RTLD_NOLOAD);
        return library
            ? reinterpret_cast<TrustFile>(dlvsym(library, "gnutls_x509_trust_list_add_trust_file", "GNUTLS_3_4"))
            : nullptr;
    }();
    if (!real)
        return -1;
    int added = real(list, ca_file, crl_file, format, tl_flags, tl_vflags);
    const char* extra = std::getenv("QEL_TEST_TRUSTED_CA");
    if (added >= 0 && extra && *extra && ca_file && std::strcmp(ca_file, extra) != 0) {
        int more = real(list, extra, nullptr, pem_format, tl_flags, tl_vflags);
        if (more > 0)
            added += more;
    }
    return added;
}
