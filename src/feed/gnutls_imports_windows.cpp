// GnuTLS's header declares gnutls_free and gnutls_malloc imported from its
// DLL, so every use goes through an import pointer, __imp_<name>, which only
// a DLL's import library defines. The static library is linked here: the
// pointers are defined to its variables. The header is not included, as it
// would declare the variables imported.
#include <cstddef>

extern "C" {
using gnutls_free_function = void (*)(void*);
using gnutls_alloc_function = void* (*)(std::size_t);
extern gnutls_free_function gnutls_free;
extern gnutls_alloc_function gnutls_malloc;

gnutls_free_function* __imp_gnutls_free = &gnutls_free;
gnutls_alloc_function* __imp_gnutls_malloc = &gnutls_malloc;
}
