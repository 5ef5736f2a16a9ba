/*
 * Makes and reads the small tickets by which a host recognises a device before it has signed in. A
 * ticket is one AES block holding the device number and the time it was made, followed by a
 * shortened HMAC of that encrypted block. Reading checks the size, then the MAC, and decrypts only
 * after both; the age is tested last. Both keys are in PlaceSecret, derived from the host's
 * identity or drawn at random.
 */
#include "orvan/net/place_ticket.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "orvan/core/base/hex.hpp"
#include "orvan/core/base/random.hpp"
#include "orvan/core/base/sha256.hpp"

namespace orvan::net {

namespace {

// Two numbers of eight bytes fill it exactly: the device first, the time in milliseconds after it.
constexpr std::size_t BLOCK = 16;

// Fills eight bytes from the last to the first: 0x0102 gives six zero bytes, then 1 and 2.
void put_be(unsigned char* out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<unsigned char>(v & 0xff);
}

std::uint64_t get_be(const unsigned char* in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return v;
}

// One AES-128 block through the cipher key, one way or the other; false when the library
// refuses.
bool aes_block(const PlaceSecret& secret, const unsigned char* in, unsigned char* out, bool encrypt) {
  // Padding is turned off because a block goes in and a block must come out: with padding on,
  // decryption would hold the last block back, `n` would be 0 and the check would fail.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  return ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, secret.cipher.data(), nullptr, encrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
         EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(BLOCK)) == 1 && n == static_cast<int>(BLOCK);
}

// Returns the whole buffer; the callers use its first TICKET_BYTES - BLOCK bytes, and must both
// use that length.
std::array<unsigned char, EVP_MAX_MD_SIZE> mac_of(const PlaceSecret& secret, const unsigned char* block) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.mac.data(), static_cast<int>(secret.mac.size()), block, BLOCK, mac.data(), &length);
  return mac;
}

}  // namespace

PlaceSecret place_secret_of(const HostIdentity& identity) {
  PlaceSecret secret;
  // Each key is the digest of its own label and the private key's bytes.
  for (auto [label, out, size] : {std::tuple{"orvan place ticket cipher", secret.cipher.data(), secret.cipher.size()},
                                  std::tuple{"orvan place ticket mac", secret.mac.data(), secret.mac.size()}}) {
    core::Sha256 digest;
    // The added one takes in the label's closing zero byte, which marks where the label ends and
    // the key bytes begin. The same identity gives the same keys, so its tickets remain readable
    // after a restart.
    digest.add(std::string_view(label, std::char_traits<char>::length(label) + 1));
    digest.add(identity.key);
    const core::Sha256Sum sum = digest.finish();
    std::copy_n(sum.begin(), size, out);
  }
  return secret;
}

PlaceSecret random_place_secret() {
  PlaceSecret secret;
  core::random_bytes(secret.cipher);
  core::random_bytes(secret.mac);
  return secret;
}

std::string make_place_ticket(const PlaceSecret& secret, std::int64_t device,
                              std::chrono::system_clock::time_point made) {
  std::array<unsigned char, BLOCK> plain{};
  put_be(plain.data(), static_cast<std::uint64_t>(device));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(made.time_since_epoch()).count();
  put_be(plain.data() + 8, static_cast<std::uint64_t>(ms));
  std::string ticket(TICKET_BYTES, '\0');
  auto* out = reinterpret_cast<unsigned char*>(ticket.data());
  // An empty string tells the caller that no ticket could be made.
  if (!aes_block(secret, plain.data(), out, true)) return {};
  const auto mac = mac_of(secret, out);
  std::copy_n(mac.begin(), TICKET_BYTES - BLOCK, out + BLOCK);
  return ticket;
}

std::optional<PlaceTicket> read_place_ticket(const PlaceSecret& secret, std::string_view bytes,
                                             std::chrono::system_clock::time_point now) {
  // Must come first, as the MAC and the comparison below read fixed lengths from `bytes`.
  if (bytes.size() != TICKET_BYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto mac = mac_of(secret, in);
  if (CRYPTO_memcmp(mac.data(), in + BLOCK, TICKET_BYTES - BLOCK) != 0) return std::nullopt;
  std::array<unsigned char, BLOCK> plain{};
  if (!aes_block(secret, in, plain.data(), false)) return std::nullopt;
  PlaceTicket ticket;
  ticket.device = static_cast<std::int64_t>(get_be(plain.data()));
  ticket.made = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(static_cast<std::int64_t>(get_be(plain.data() + 8))));
  // Made by this host, so never ahead of its clock but by the clock being set back.
  if (ticket.made > now + std::chrono::minutes(1) || now - ticket.made > TICKET_LIFE) return std::nullopt;
  // The encrypted block doubles as the ticket's id. It depends on device, time and key alone, so
  // one device's tickets of the same millisecond share it.
  ticket.id.assign(bytes.substr(0, BLOCK));
  return ticket;
}

std::string place_ticket_text(std::string_view bytes) { return core::hex_encode(bytes); }

std::optional<std::string> place_ticket_bytes(std::string_view text) {
  // Two hex digits for each byte, so a text of another length is dropped before decoding.
  if (text.size() != 2 * TICKET_BYTES) return std::nullopt;
  return core::hex_decode(text);
}

}  // namespace orvan::net
