// Package signatures: what minisign signs verifies, in both of its formats; anything
// changed after signing (a byte of the package, the trusted comment, the key) is refused;
// keys and signatures that are not exactly minisign's are refused before any check.
#include "shell/updater/minisign.hpp"
#include "signer.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ardel::shell::updater {
namespace {

using testing::Signer;

// A script header of 21 bytes, then 5000 bytes that run through the values 0 to 250. The first of
// them is zero, so code that took the package for a C string would stop there.
const std::string kPackage = [] {
  std::string bytes = "#!/bin/sh\necho ardel\n";
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7919 % 251);
  return bytes;
}();

// The lines of a decoded file, and back.
std::vector<std::string> lines(const std::string& base64_file) {
  std::string text = *base64::decode(base64_file);
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    // A final newline ends the last line without opening an empty one: "a\n" gives one line,
    // "a\n\n" gives two. When no newline is left, end is npos and substr takes the rest of the
    // text.
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

std::string file_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return base64::encode(text);
}

// A line's Base64 payload with one byte changed at index.
std::string altered(const std::string& line, std::size_t index) {
  std::string bytes = *base64::decode(line);
  // Flipping one bit keeps the length, so a change past the algorithm bytes still parses and the
  // refusal has to come from verify. The index must lie inside the decoded bytes.
  bytes[index] ^= 0x01;
  return base64::encode(bytes);
}

class MinisignTest : public ::testing::Test {
 protected:
  // Shared by the tests of this fixture and not owned by it, so they all sign with the same key
  // pair.
  const Signer* signer_ = &testing::test_signer();

  std::string signature_for(const std::string& bytes, bool legacy = false) {
    return base64::encode(signer_->sign(bytes, legacy));
  }
  // Stops at the first step that fails, in the order key, signature, verification, and passes that
  // step's reason on, so the text shows which one refused.
  static std::expected<void, std::string> check(const std::string& key_file, const std::string& sig_file,
                                                const std::string& bytes) {
    auto key = parse_public_key(key_file);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_signature(sig_file);
    if (!sig) return std::unexpected(sig.error());
    return verify(*key, *sig, bytes);
  }
};

TEST_F(MinisignTest, SignaturesMadeByMinisignVerifyInBothFormats) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy (Ed)" : "prehashed (ED)");
    auto sig = parse_signature(signature_for(kPackage, legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:ardel");
    auto verified = check(signer_->public_key(), signature_for(kPackage, legacy), kPackage);
    EXPECT_TRUE(verified) << verified.error();
  }
  // An empty package is a package like any other.
  EXPECT_TRUE(check(signer_->public_key(), signature_for(""), ""));
}

TEST_F(MinisignTest, AnythingChangedAfterSigningIsRefused) {
  const std::string key = signer_->public_key();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy (Ed)" : "prehashed (ED)");
    const std::string sig = signature_for(kPackage, legacy);
    auto sig_lines = lines(sig);
    // The lines are the untrusted comment, the file signature, the trusted comment and the global
    // signature. The edits below pick them by position.
    ASSERT_EQ(sig_lines.size(), 4u);

    struct Case {
      const char* what;
      std::string key, sig, bytes, reason;
    };
    std::string flipped = kPackage;
    flipped[kPackage.size() / 2] ^= 0x01;
    auto other_comment = sig_lines;
    // The prefix stays, so the line still parses, but the global signature covers this text and no
    // longer matches.
    other_comment[2] = "trusted comment: timestamp:1800000000\tfile:ardel";
    auto other_signature = sig_lines;
    // The decoded line holds 2 algorithm bytes, 8 key id bytes and a 64-byte signature, so byte 20
    // falls inside the signature. The global signature covers these bytes too, yet the package
    // reason is expected, so the file signature has to be checked first.
    other_signature[1] = altered(sig_lines[1], 20);
    auto other_global = sig_lines;
    other_global[3] = altered(sig_lines[3], 5);
    const std::vector<Case> cases = {
        {"one byte of the package", key, sig, flipped, "la signature ne correspond pas au paquet"},
        {"a shorter package", key, sig, kPackage.substr(0, kPackage.size() - 1), "la signature ne correspond pas au paquet"},
        {"the trusted comment", key, file_of(other_comment), kPackage,
         "le commentaire de confiance de la signature a été modifié"},
        {"the file signature", key, file_of(other_signature), kPackage, "la signature ne correspond pas au paquet"},
        {"the global signature", key, file_of(other_global), kPackage,
         "le commentaire de confiance de la signature a été modifié"},
        {"another key", Signer().public_key(), sig, kPackage,
         "la signature vient d'une autre clé que celle de l'application"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto verified = check(c.key, c.sig, c.bytes);
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), c.reason);
    }
  }
}

TEST_F(MinisignTest, AnotherKeyWithTheSameIdIsRefusedByTheSignatureItself) {
  // The key id is only a label: a key that claims ours must still fail the signature.
  auto ours = lines(signer_->public_key());
  auto theirs = lines(Signer().public_key());
  std::string forged = *base64::decode(theirs[1]);
  std::string real = *base64::decode(ours[1]);
  // Bytes 2 to 9 are the key id. The 32 key bytes after them stay those of the other pair, so the
  // id comparison passes and the refusal comes from the signature check.
  forged.replace(2, 8, real.substr(2, 8));
  theirs[1] = base64::encode(forged);
  auto verified = check(file_of(theirs), signature_for(kPackage), kPackage);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "la signature ne correspond pas au paquet");
}

TEST_F(MinisignTest, KeysAndSignaturesThatAreNotExactlyMinisignsAreRefused) {
  const auto key = lines(signer_->public_key());
  const auto sig = lines(signature_for(kPackage));
  // The lines are taken by value, so the intact file is still there for the next case.
  auto edit = [](std::vector<std::string> l, const std::function<void(std::vector<std::string>&)>& change) {
    change(l);
    return file_of(l);
  };
  auto with_payload = [](const std::string& line, const std::function<void(std::string&)>& change) {
    std::string bytes = *base64::decode(line);
    change(bytes);
    return base64::encode(bytes);
  };

  // A key decodes to 42 bytes: 2 of algorithm, 8 of id and 32 of key. The short and long cases
  // give 41 and 43. The last case turns Ed into ED, which is valid in a signature but not in a
  // key.
  const std::vector<std::pair<const char*, std::string>> bad_keys = {
      {"not Base64", "not base64!"},
      {"Base64 of nothing", ""},
      {"the key line alone", base64::encode(key[1] + "\n")},
      {"a third line", edit(key, [](auto& l) { l.push_back("extra"); })},
      {"no untrusted comment", edit(key, [](auto& l) { l[0] = "comment: minisign public key"; })},
      {"a key line with white space", edit(key, [](auto& l) { l[1] = " " + l[1]; })},
      {"a short key", edit(key, [&](auto& l) { l[1] = with_payload(l[1], [](auto& b) { b.pop_back(); }); })},
      {"a long key", edit(key, [&](auto& l) { l[1] = with_payload(l[1], [](auto& b) { b += 'x'; }); })},
      {"another algorithm", edit(key, [&](auto& l) { l[1] = with_payload(l[1], [](auto& b) { b[1] = 'D'; }); })},
  };
  for (const auto& [what, text] : bad_keys) {
    SCOPED_TRACE(what);
    auto parsed = parse_public_key(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "la clé publique n'est pas une clé minisign");
  }

  // The line count is exact, so even an empty fifth line is refused. A 64-byte global signature
  // encodes to 88 characters ending in two padding signs; cutting at the first leaves 86, which
  // must not be accepted as a shorter spelling.
  const std::vector<std::pair<const char*, std::string>> bad_signatures = {
      {"not Base64", "%%%%"},
      {"three lines", edit(sig, [](auto& l) { l.pop_back(); })},
      {"five lines", edit(sig, [](auto& l) { l.push_back(""); })},
      {"no trusted comment prefix", edit(sig, [](auto& l) { l[2] = "comment: " + l[2]; })},
      {"no untrusted comment", edit(sig, [](auto& l) { l[0] = "signature"; })},
      {"a short signature", edit(sig, [&](auto& l) { l[1] = with_payload(l[1], [](auto& b) { b.pop_back(); }); })},
      {"a long global signature", edit(sig, [&](auto& l) { l[3] = with_payload(l[3], [](auto& b) { b += '\0'; }); })},
      {"unpadded Base64", edit(sig, [](auto& l) { l[3].erase(l[3].find('=')); })},
  };
  for (const auto& [what, text] : bad_signatures) {
    SCOPED_TRACE(what);
    auto parsed = parse_signature(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "la signature n'est pas une signature minisign");
  }
  // The length stays right and ED becomes XD, so the text has the shape of a signature and gets a
  // reason of its own.
  auto unknown = parse_signature(edit(sig, [&](auto& l) { l[1] = with_payload(l[1], [](auto& b) { b[0] = 'X'; }); }));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "algorithme de signature inconnu");
}

TEST(Base64Test, DecodesOnlyTheOneCanonicalText) {
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("f"), "Zg==");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("foo"), "Zm9v");
  EXPECT_EQ(base64::encode("\xff\xfe\xfd"), "//79");
  for (const char* text : {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "//79"}) {
    auto bytes = base64::decode(text);
    ASSERT_TRUE(bytes) << text;
    EXPECT_EQ(base64::encode(*bytes), text);
  }
  // In the Base64 alphabet g is 32 and h is 33, so Zh== sets a bit that belongs to no byte;
  // ignoring it would decode to the same "f" as Zg==. Zm9= does the same with its last two bits.
  // Missing or misplaced padding, white space and the URL alphabet's - and _ are refused too.
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "=Zm9", "Zg==Zg==", "Z===", "Zm-_"}) {
    EXPECT_FALSE(base64::decode(text)) << text;
  }
}

}  // namespace
}  // namespace ardel::shell::updater
