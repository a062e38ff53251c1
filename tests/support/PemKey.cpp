/*
 * Re-encrypts a PEM private key in memory, decoding it from one OpenSSL BIO and encoding it into
 * another.
 */
#include "support/PemKey.h"

#include "foundation/OpenSsl.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace CQ::Test {

std::string reencryptedPrivateKey(const std::string& pem, const std::string& passPhrase,
                                  const std::string& newPassPhrase)
{
    OpenSslPtr<BIO> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Without a callback, OpenSSL takes the last argument as a null-terminated pass phrase.
    OpenSslPtr<EVP_PKEY> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, const_cast<char*>(passPhrase.c_str())));
    OpenSslPtr<BIO> out(BIO_new(BIO_s_mem()));
    // A copy, as the writer wants a non-const pointer.
    std::string phrase = newPassPhrase;
    if (!key || !out ||
        PEM_write_bio_PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(),
                                 reinterpret_cast<unsigned char*>(&phrase[0]),
                                 static_cast<int>(phrase.size()), nullptr, nullptr) != 1)
        return {};
    char* data = nullptr;
    // `data` points into memory `out` owns, so the text is copied before `out` goes.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace CQ::Test
