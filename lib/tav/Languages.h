/*
 * Declares the language list once, as an X-macro, and expands it here into a one-byte enum and in
 * the implementation into LanguageTable, so each member's ordinal is also its table row. Lookups
 * go from a member to its row and code, and back from a two-character code or a locale name to the
 * first member with that code, with ISO_xx for anything not listed. TBytesStream holds its own
 * copy of a page's bytes and a read position; ReadLocPage draws key/value pairs from it until the
 * end, and EncodeLocPage produces the same layout. Damaged bytes raise EReadError; text that is
 * not UTF-8 raises std::invalid_argument on writing.
 */
#pragma once
// Language codes of the localization package, and the byte layout of its
// pages (".locbin"): pairs of UTF-16LE key and value, each prefixed by its
// length in code units as a signed 32-bit little-endian number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

// X(code, English name, native name) in declaration order. The order is part
// of the format: the ordinal of a language is stored as one byte.
#define TAV_LANGUAGES(X)                                                                           \
    X(xx, "No Language", "No Language")                                                            \
    X(aa, "Afar", "")                                                                              \
    X(af, "Afrikaans", "Afrikaans")                                                                \
    X(ak, "Akan", "")                                                                              \
    X(an, "Aragonese", "")                                                                         \
    X(as, "Assamese", "")                                                                          \
    X(av, "Avaric", "")                                                                            \
    X(ae, "Avestan", "")                                                                           \
    X(ay, "Aymara", "")                                                                            \
    X(az, "Azerbaijani", "Azərbaycan dili")                                                        \
    X(ba, "Bashkir", "")                                                                           \
    X(bm, "Bambara", "")                                                                           \
    X(bi, "Bislama", "")                                                                           \
    X(bo, "Tibetan", "")                                                                           \
    X(br, "Breton", "")                                                                            \
    X(ca, "Catalan", "Català")                                                                     \
    X(cs, "Czech", "Čeština")                                                                      \
    X(ce, "Chechen", "")                                                                           \
    X(cu, "Church Slavic", "")                                                                     \
    X(cv, "Chuvash", "")                                                                           \
    X(kw, "Cornish", "")                                                                           \
    X(co, "Corsican", "")                                                                          \
    X(cr, "Cree", "")                                                                              \
    X(cy, "Welsh", "Cymraeg")                                                                      \
    X(da, "Danish", "Dansk")                                                                       \
    X(de, "German", "Deutsch")                                                                     \
    X(dv, "Divehi", "")                                                                            \
    X(dz, "Dzongkha", "")                                                                          \
    X(eo, "Esperanto", "Esperanto")                                                                \
    X(et, "Estonian", "Eesti")                                                                     \
    X(eu, "Basque", "Euskara")                                                                     \
    X(fo, "Faroese", "")                                                                           \
    X(fj, "Fijian", "")                                                                            \
    X(fi, "Finnish", "Suomi")                                                                      \
    X(fr, "French", "Français")                                                                    \
    X(fy, "Western Frisian", "")                                                                   \
    X(ff, "Fulah", "")                                                                             \
    X(gd, "Scottish Gaelic", "")                                                                   \
    X(ga, "Irish", "Gaeilge")                                                                      \
    X(gl, "Galician", "Galego")                                                                    \
    X(gv, "Manx", "")                                                                              \
    X(gn, "Guarani", "")                                                                           \
    X(gu, "Gujarati", "ગુજરાતી")                                                                    \
    X(ht, "Haitian Creole", "")                                                                    \
    X(ha, "Hausa", "")                                                                             \
    X(sh, "Serbo-Croatian", "Srpskohrvatski")                                                      \
    X(hz, "Herero", "")                                                                            \
    X(ho, "Hiri Motu", "")                                                                         \
    X(hr, "Croatian", "Hrvatski")                                                                  \
    X(hu, "Hungarian", "Magyar")                                                                   \
    X(ig, "Igbo", "")                                                                              \
    X(io, "Ido", "")                                                                               \
    X(ii, "Sichuan Yi", "")                                                                        \
    X(iu, "Inuktitut", "")                                                                         \
    X(ie, "Interlingue", "")                                                                       \
    X(ia, "Interlingua", "")                                                                       \
    X(id, "Indonesian", "Bahasa Indonesia")                                                        \
    X(ik, "Inupiaq", "")                                                                           \
    X(is, "Icelandic", "Íslenska")                                                                 \
    X(it, "Italian", "Italiano")                                                                   \
    X(jv, "Javanese", "")                                                                          \
    X(ja, "Japanese", "日本語")                                                                    \
    X(kl, "Kalaallisut", "")                                                                       \
    X(kn, "Kannada", "ಕನ್ನಡ")                                                                       \
    X(ks, "Kashmiri", "")                                                                          \
    X(kr, "Kanuri", "")                                                                            \
    X(kk, "Kazakh", "Қазақ тілі")                                                                  \
    X(km, "Khmer", "ខ្មែរ")                                                                         \
    X(ki, "Kikuyu", "")                                                                            \
    X(rw, "Kinyarwanda", "")                                                                       \
    X(ky, "Kyrgyz", "")                                                                            \
    X(kv, "Komi", "")                                                                              \
    X(kg, "Kongo", "")                                                                             \
    X(ko, "Korean", "한국어")                                                                      \
    X(kj, "Kuanyama", "")                                                                          \
    X(ku, "Kurdish", "Kurdî")                                                                      \
    X(lo, "Lao", "")                                                                               \
    X(la, "Latin", "")                                                                             \
    X(lv, "Latvian", "Latviešu")                                                                   \
    X(li, "Limburgish", "")                                                                        \
    X(ln, "Lingala", "")                                                                           \
    X(lt, "Lithuanian", "Lietuvių")                                                                \
    X(lb, "Luxembourgish", "Lëtzebuergesch")                                                       \
    X(lu, "Luba-Katanga", "")                                                                      \
    X(lg, "Ganda", "")                                                                             \
    X(mh, "Marshallese", "")                                                                       \
    X(ml, "Malayalam", "മലയാളം")                                                                   \
    X(mr, "Marathi", "मराठी")                                                                      \
    X(mg, "Malagasy", "")                                                                          \
    X(mt, "Maltese", "Malti")                                                                      \
    X(mo, "Moldavian", "")                                                                         \
    X(mn, "Mongolian", "Монгол")                                                                   \
    X(mi, "Maori", "Te Reo Māori")                                                                 \
    X(ms, "Malay", "Bahasa Melayu")                                                                \
    X(my, "Burmese", "မြန်မာ")                                                                      \
    X(na, "Nauru", "")                                                                             \
    X(nv, "Navajo", "")                                                                            \
    X(nr, "South Ndebele", "")                                                                     \
    X(nd, "North Ndebele", "")                                                                     \
    X(ng, "Ndonga", "")                                                                            \
    X(ne, "Nepali", "नेपाली")                                                                       \
    X(nl, "Dutch", "Nederlands")                                                                   \
    X(nn, "Norwegian Nynorsk", "Norsk nynorsk")                                                    \
    X(nb, "Norwegian Bokmål", "Norsk bokmål")                                                      \
    X(no, "Norwegian", "Norsk")                                                                    \
    X(ny, "Chichewa", "")                                                                          \
    X(oc, "Occitan", "")                                                                           \
    X(oj, "Ojibwa", "")                                                                            \
    X(or, "Oriya", "")                                                                             \
    X(om, "Oromo", "")                                                                             \
    X(os, "Ossetian", "")                                                                          \
    X(pi, "Pali", "")                                                                              \
    X(pl, "Polish", "Polski")                                                                      \
    X(pt, "Portuguese", "Português")                                                               \
    X(qu, "Quechua", "")                                                                           \
    X(rm, "Romansh", "")                                                                           \
    X(ro, "Romanian", "Română")                                                                    \
    X(rn, "Rundi", "")                                                                             \
    X(ru, "Russian", "Русский")                                                                    \
    X(sg, "Sango", "")                                                                             \
    X(sa, "Sanskrit", "")                                                                          \
    X(si, "Sinhala", "සිංහල")                                                                       \
    X(sk, "Slovak", "Slovenčina")                                                                  \
    X(sl, "Slovenian", "Slovenščina")                                                              \
    X(se, "Northern Sami", "")                                                                     \
    X(sm, "Samoan", "")                                                                            \
    X(sn, "Shona", "")                                                                             \
    X(sd, "Sindhi", "")                                                                            \
    X(so, "Somali", "")                                                                            \
    X(st, "Southern Sotho", "")                                                                    \
    X(es, "Spanish", "Español")                                                                    \
    X(sq, "Albanian", "Shqip")                                                                     \
    X(sc, "Sardinian", "")                                                                         \
    X(sr, "Serbian", "Српски")                                                                     \
    X(ss, "Swati", "")                                                                             \
    X(su, "Sundanese", "")                                                                         \
    X(sw, "Swahili", "Kiswahili")                                                                  \
    X(sv, "Swedish", "Svenska")                                                                    \
    X(ty, "Tahitian", "")                                                                          \
    X(ta, "Tamil", "தமிழ்")                                                                         \
    X(tt, "Tatar", "")                                                                             \
    X(te, "Telugu", "తెలుగు")                                                                       \
    X(tg, "Tajik", "")                                                                             \
    X(tl, "Tagalog", "")                                                                           \
    X(th, "Thai", "ไทย")                                                                           \
    X(ti, "Tigrinya", "")                                                                          \
    X(to, "Tongan", "")                                                                            \
    X(tn, "Tswana", "")                                                                            \
    X(ts, "Tsonga", "")                                                                            \
    X(tk, "Turkmen", "")                                                                           \
    X(tr, "Turkish", "Türkçe")                                                                     \
    X(tw, "Twi", "")                                                                               \
    X(ug, "Uyghur", "")                                                                            \
    X(uk, "Ukrainian", "Українська")                                                               \
    X(ur, "Urdu", "اردو")                                                                          \
    X(uz, "Uzbek", "Oʻzbekcha")                                                                    \
    X(ve, "Venda", "")                                                                             \
    X(vi, "Vietnamese", "Tiếng Việt")                                                              \
    X(vo, "Volapük", "")                                                                           \
    X(wa, "Walloon", "")                                                                           \
    X(wo, "Wolof", "")                                                                             \
    X(xh, "Xhosa", "")                                                                             \
    X(yi, "Yiddish", "")                                                                           \
    X(za, "Zhuang", "")                                                                            \
    X(zu, "Zulu", "")                                                                              \
    X(ab, "Abkhazian", "")                                                                         \
    X(zh, "Mandarin", "普通话")                                                                    \
    X(ps, "Pashto", "")                                                                            \
    X(am, "Amharic", "")                                                                           \
    X(ar, "Arabic", "العربية")                                                                     \
    X(bg, "Bulgarian", "Български")                                                                \
    X(cn, "Cantonese", "广州话 / 廣州話")                                                          \
    X(mk, "Macedonian", "Македонски")                                                              \
    X(el, "Greek", "Ελληνικά")                                                                     \
    X(fa, "Persian", "فارسی")                                                                      \
    X(he, "Hebrew", "עברית")                                                                       \
    X(hi, "Hindi", "हिन्दी")                                                                        \
    X(hy, "Armenian", "Հայերեն")                                                                   \
    X(en, "English", "English")                                                                    \
    X(ee, "Ewe", "")                                                                               \
    X(ka, "Georgian", "ქართული")                                                                   \
    X(pa, "Punjabi", "ਪੰਜਾਬੀ")                                                                      \
    X(bn, "Bengali", "বাংলা")                                                                      \
    X(bs, "Bosnian", "Bosanski")                                                                   \
    X(ch, "Chamorro", "")                                                                          \
    X(be, "Belarusian", "Беларуская")                                                              \
    X(yo, "Yoruba", "")

// The languages, stored in one byte. ISO_xx is "no language".
enum class TLanguageISO639 : uint8_t {
// Each row becomes ISO_<code> with no explicit value, so members are numbered from 0 in list
// order: ISO_xx is 0, ISO_aa 1, ISO_af 2. LanguageTable is built from the same list in the same
// order, so the ordinal indexes its row directly; inserting or moving a row renumbers every member
// after it, and with them any ordinal already stored as a byte.
#define TAV_LANGUAGE_MEMBER(code, english, native) ISO_##code,
    // With uint8_t as the fixed base, a list of more than 256 rows would give an enumerator value
    // that does not fit, and the program does not compile, so the one-byte ordinal cannot silently
    // wrap.
    TAV_LANGUAGES(TAV_LANGUAGE_MEMBER)
#undef TAV_LANGUAGE_MEMBER
};
using enum TLanguageISO639;

// Derived from the last member, so it is correct only while ISO_yo is the final row of the list. A
// row appended after it must be named here instead; otherwise LanguageTable, sized by this
// constant, receives one initializer too many and fails to compile. It is also the bound
// LanguageInfo checks and LanguageFromCode searches up to, so a member at or past it never reaches
// a table row.
inline constexpr size_t LanguageCount = static_cast<size_t>(TLanguageISO639::ISO_yo) + 1;

// Two UTF-16 characters, the code in lower case.
using ISO639_LanguageCode = std::array<char16_t, 2>;

// One row of LanguageTable. The table is const and its rows hold only pointers to literals, so
// every row and the text it points to last for the whole program; LanguageInfo can therefore
// return references, and the name pointers may be kept.
struct TLanguageInfo {
    // The code's two characters as char16_t, matched by std::array's element-wise == in
    // LanguageFromCode; the list holds lower-case codes, so "DE" finds nothing unless it is
    // lowered first, as LanguageFromLocaleName does with the first two characters.
    ISO639_LanguageCode Code;
    // A string literal from the list, so never null; every row has one, including "No Language"
    // for ISO_xx.
    const char* EnglishName;
    // Never null either: a row without a native name carries an empty literal, so test for
    // emptiness before showing it. Characters outside ASCII take several bytes each, e.g. "日本語" is
    // three characters in nine bytes.
    const char* NativeName; // UTF-8; empty when the table has none
};

// One row per language, in member order.
extern const std::array<TLanguageInfo, LanguageCount> LanguageTable;

// Returns a reference into LanguageTable, the step every name and code lookup goes through. An
// ordinal at or past LanguageCount, which only a cast can produce, yields the ISO_xx row instead
// of reading past the end, so LanguageCode of such a value is "xx".
const TLanguageInfo& LanguageInfo(TLanguageISO639 language);
// The code as text ("de").
std::string LanguageCode(TLanguageISO639 language);

// The first member whose code equals `code` exactly (letter case matters);
// ISO_xx when none does.
TLanguageISO639 LanguageFromCode(ISO639_LanguageCode code);
// The first two characters of a text as a code, letter case unchanged; a
// text shorter than two characters is ISO_xx.
TLanguageISO639 LanguageFromCode(std::string_view text);
// LanguageFromCode of each, leaving out those that give ISO_xx.
std::vector<TLanguageISO639> LanguagesFromCodes(const std::vector<ISO639_LanguageCode>& codes);

// The language of a Windows locale name ("de-AT" -> ISO_de): its first two
// characters in lower case; ISO_xx when it names none.
TLanguageISO639 LanguageFromLocaleName(std::string_view localeName);
// The language of the user's default locale; ISO_xx when the system gives
// no locale name.
TLanguageISO639 SystemLanguage();

// ---------------------------------------------------------------------------
// Streams and pages

// Raised when a stream ends before the bytes a reader asked for.
class EReadError : public std::runtime_error {
public:
    // Also raised by the page reader for a stored length that is negative or larger than the bytes
    // left, not only when the stream runs out. Every case carries the same message, "Stream read
    // error", so callers cannot tell the cases apart by text.
    EReadError() : std::runtime_error("Stream read error") {}
};

// A read-only stream over bytes it owns.
class TBytesStream {
public:
    // An empty stream: Size, Position and Remaining are all 0, so ReadBuffer of any nonzero count
    // throws and ReadLocPage returns an empty page.
    TBytesStream() = default;
    // Takes the vector by value and moves it in, so a caller passing an rvalue hands over its
    // buffer without a copy; the position starts at 0.
    explicit TBytesStream(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
    // Copies the span's bytes into the stream, so the stream stays usable after the memory behind
    // the span is freed; DecodeLocPage builds its stream this way from the caller's span.
    explicit TBytesStream(std::span<const uint8_t> bytes) : FBytes(bytes.begin(), bytes.end()) {}

    // Total bytes held; reading never changes it, so Position equal to Size means the stream is
    // used up.
    size_t Size() const { return FBytes.size(); }
    // Offset of the next byte to read. ReadLocPage loops while it is below Size, and each
    // successful read advances it by exactly the bytes copied, while a failed ReadBuffer leaves it
    // where it was.
    size_t Position() const { return FPosition; }
    // Clamped to the size.
    void SetPosition(size_t position) { FPosition = position < FBytes.size() ? position : Size(); }
    // Cannot underflow: Read advances by at most Remaining and SetPosition clamps to the size, so
    // the position never passes the end. With 10 bytes at position 6 it is 4; the page reader
    // compares a stored length against it before allocating or reading anything.
    size_t Remaining() const { return FBytes.size() - FPosition; }
    // Every byte from the start, including those already read; the position does not affect it.
    const std::vector<uint8_t>& Bytes() const { return FBytes; }

    // Copies up to `count` bytes; returns how many it copied.
    size_t Read(void* buffer, size_t count);
    // Copies exactly `count` bytes or raises EReadError, leaving the
    // position where it was.
    void ReadBuffer(void* buffer, size_t count);

private:
    // The owned copy, fixed after construction; only FPosition moves as the stream is read.
    std::vector<uint8_t> FBytes;
    // Starts at 0 and stays between 0 and FBytes.size() inclusive, which the subtraction in
    // Remaining depends on.
    size_t FPosition = 0;
};

// A page's key/value pairs in the order they are stored (UTF-8).
using TLocPage = std::vector<std::pair<std::string, std::string>>;

// Reads pairs from the stream's current position to its end. A length that
// is negative or runs past the end raises EReadError before anything is
// allocated for it; UTF-16 that is not well formed becomes U+FFFD.
TLocPage ReadLocPage(TBytesStream& stream);
// Copies the bytes into a new stream and reads from its first byte, so the caller's span need not
// outlive the call. An empty span gives an empty page; errors from ReadLocPage pass through, and
// no partial page is returned.
TLocPage DecodeLocPage(std::span<const uint8_t> bytes);

// The page's bytes. Throws std::invalid_argument for text that is not valid
// UTF-8, so a page never stores replacement characters by accident.
std::vector<uint8_t> EncodeLocPage(const TLocPage& page);

// UTF-8 <-> UTF-16 as the page format needs it.
std::u16string Utf8ToUtf16(std::string_view text, bool* valid = nullptr);
// Converts without failing: ill-formed UTF-16, such as a lone surrogate, becomes U+FFFD, the same
// conversion the page reader applies to stored keys and values.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace tav
