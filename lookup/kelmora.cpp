#include "lookup/kelmora.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "lookup/corrections.h"
#include "lookup/directory.h"

// The compiled data, with the corrections last loaded into this handle laid over it.
struct kelmora {
  lookup::LiveDirectory directory;
};

namespace {

// kelmora_status_name's text; called directly, not through the exported name's PLT entry.
const char* StatusText(int status) {
  switch (status) {
    case KELMORA_FOUND:
      return "found";
    case KELMORA_INVALID:
      return "invalid";
    case KELMORA_UNKNOWN:
      return "unknown";
    default:
      return "error";
  }
}

// Every view of an Answer is NUL-terminated (directory.h), so its bytes can be handed out.
const char* CString(std::string_view text) { return text.empty() ? "" : text.data(); }

// Every extension text, "0" to "99999" (lookup::kMaxExtensionDigits), each NUL-terminated:
// the field points into constant data, as bindings are promised for every field but "number".
// Those of n digits start at kExtensionStart[n], n + 1 bytes each.
constexpr size_t kExtensionStart[] = {0, 0, 20, 320, 4320, 54320, 654320};
static_assert(std::size(kExtensionStart) == lookup::kMaxExtensionDigits + 2);
constexpr auto kExtensionTexts = [] {
  std::array<char, kExtensionStart[lookup::kMaxExtensionDigits + 1]> bytes{};
  for (size_t digits = 1, count = 10; digits <= lookup::kMaxExtensionDigits;
       ++digits, count *= 10) {
    for (size_t v = 0; v < count; ++v) {
      char* text = &bytes[kExtensionStart[digits] + v * (digits + 1)];
      for (size_t i = digits, rest = v; i-- > 0; rest /= 10)
        text[i] = static_cast<char>('0' + rest % 10);
    }
  }
  return bytes;
}();

const char* ExtensionText(const lookup::Answer& a) {
  const size_t digits = a.extension_size;
  if (digits == 0 || digits > lookup::kMaxExtensionDigits) return "";
  size_t v = 0;
  for (size_t i = 0; i < digits; ++i) v = v * 10 + static_cast<size_t>(a.extension[i] - '0');
  return &kExtensionTexts[kExtensionStart[digits] + v * (digits + 1)];
}

// The named fields of kelmora_lookup_fields, in kelmora-lookup's column order. Bindings build
// their result types from this table at run time, so a new field is one row added at the end
// (and its column in kelmora-lookup); rows are never reordered or removed.
struct Field {
  const char* name;
  const char* (*value)(const lookup::Answer& answer, const kelmora_fields& out);
};

constexpr Field kFields[] = {
    {"status", [](const lookup::Answer& a,
                  const kelmora_fields&) { return StatusText(static_cast<int>(a.status)); }},
    {"reason",
     [](const lookup::Answer& a, const kelmora_fields&) {
       return a.status == lookup::Status::kUnknown ? lookup::reason::kUnknownPrefix.data()
                                                   : CString(a.reason);
     }},
    {"number", [](const lookup::Answer&, const kelmora_fields& out) { return &out.number[0]; }},
    {"carrier", [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.corp); }},
    {"card_type",
     [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.card_type); }},
    {"province",
     [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.province); }},
    {"city", [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.city); }},
    {"postal_code",
     [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.postal_code); }},
    {"area_code",
     [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.area_code); }},
    {"kind",
     [](const lookup::Answer& a, const kelmora_fields&) { return CString(KindName(a.kind)); }},
    {"name", [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.name); }},
    {"country_code",
     [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.country_code); }},
    {"country", [](const lookup::Answer& a, const kelmora_fields&) { return CString(a.country); }},
    {"extension", [](const lookup::Answer& a, const kelmora_fields&) { return ExtensionText(a); }},
    {"source",
     [](const lookup::Answer& a, const kelmora_fields&) {
       return a.status == lookup::Status::kInvalid ? "" : a.corrected ? "correction" : "data";
     }},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];
static_assert(kFieldCount <= KELMORA_FIELDS_MAX);

// Every field's value, each function called by its constant address so that the compiler
// inlines them all: a loop of calls through the table took longer than the lookup itself.
template <size_t... I>
void PutValues(const lookup::Answer& a, kelmora_fields& out, std::index_sequence<I...>) {
  ((out.value[I] = kFields[I].value(a, out)), ...);
}

// The number read, "" for an invalid one. kelmora_answer's twelve bytes hold a mobile's eleven
// digits, all that AsMobile leaves there.
template <size_t N>
void PutNumber(const lookup::Answer& a, char (&number)[N]) {
  static_assert(N > lookup::kNumberDigits);
  std::memset(number, 0, N);
  if (a.status != lookup::Status::kInvalid) {
    std::memcpy(number, a.number.data(), std::min<size_t>(a.number_size, N - 1));
  }
}

// kelmora_answer holds a mobile number: other kinds keep the "invalid" of the version before
// them there, and are answered in full by kelmora_lookup_fields.
lookup::Answer AsMobile(const lookup::Answer& a) {
  if (a.kind == lookup::Kind::kNone) return a;
  if (a.kind == lookup::Kind::kMobile) {
    lookup::Answer mobile = a;
    if (a.status == lookup::Status::kUnknown) mobile.corp = {};  // "" unless found, as before
    return mobile;
  }
  lookup::Answer mobile;
  mobile.reason = a.kind == lookup::Kind::kInternational ? lookup::reason::kOtherCountry
                  : a.kind == lookup::Kind::kFixedLine   ? lookup::reason::kLandlineNotMobile
                                                         : lookup::reason::kServiceNotMobile;
  return mobile;
}

}  // namespace

extern "C" {

kelmora* kelmora_open(void) { return new (std::nothrow) kelmora{}; }

int kelmora_lookup(const kelmora* handle, const char* text, size_t size, kelmora_answer* answer) {
  if (handle == nullptr || text == nullptr || answer == nullptr) return KELMORA_ERROR;
  if (size == static_cast<size_t>(-1)) size = std::strlen(text);
  const lookup::Answer a = AsMobile(handle->directory.current().Find(std::string_view(text, size)));
  answer->status = static_cast<int>(a.status);
  answer->reason = CString(a.reason);
  PutNumber(a, answer->number);
  answer->corp = CString(a.corp);
  answer->card_type = CString(a.card_type);
  answer->province = CString(a.province);
  answer->city = CString(a.city);
  answer->city_codes_found = a.city_codes_found ? 1 : 0;
  answer->postal_code = CString(a.postal_code);
  answer->area_code = CString(a.area_code);
  return answer->status;
}

size_t kelmora_field_count(void) { return kFieldCount; }

const char* kelmora_field_name(size_t i) { return i < kFieldCount ? kFields[i].name : nullptr; }

int kelmora_lookup_fields(const kelmora* handle, const char* text, size_t size,
                          kelmora_fields* out) {
  if (handle == nullptr || text == nullptr || out == nullptr) return KELMORA_ERROR;
  if (size == static_cast<size_t>(-1)) size = std::strlen(text);
  const lookup::Answer a = handle->directory.current().Find(std::string_view(text, size));
  out->status = static_cast<int>(a.status);
  PutNumber(a, out->number);
  PutValues(a, *out, std::make_index_sequence<kFieldCount>());
  for (size_t i = kFieldCount; i < KELMORA_FIELDS_MAX; ++i) out->value[i] = "";
  return out->status;
}

void kelmora_prefetch(const kelmora* handle, const char* text, size_t size) {
  if (handle == nullptr || text == nullptr) return;
  if (size == static_cast<size_t>(-1)) {
    size = 0;  // only as far as the hint reads
    while (size < lookup::kPrefixDigits && text[size] != '\0') ++size;
  }
  handle->directory.current().Prefetch(std::string_view(text, size));
}

const char* kelmora_status_name(int status) { return StatusText(status); }

const char* kelmora_version(void) { return KELMORA_VERSION; }

const char* kelmora_data_version(void) { return lookup::kDataVersion.data(); }

const char* kelmora_data_source(void) { return lookup::kDataSource.data(); }

int kelmora_load_corrections(kelmora* handle, const char* path, char* error, size_t error_size) {
  std::string message;
  int result = KELMORA_ERROR;
  if (handle == nullptr) {
    message = "no handle";
  } else if (path == nullptr) {
    handle->directory.Clear();
    result = 0;
  } else {
    try {
      platform::Result<size_t> loaded = handle->directory.Load(path);
      if (loaded.ok()) {
        // More than INT_MAX prefixes cannot exist: there are a million.
        result = static_cast<int>(*loaded);
      } else {
        message = loaded.status().message();
      }
    } catch (const std::bad_alloc&) {
      message = std::string(path) + ": out of memory";
    }
  }
  if (error != nullptr && error_size > 0) {
    size_t n = std::min(message.size(), error_size - 1);
    if (n < message.size()) {  // a cut text ends before the character it would split
      while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
  }
  return result;
}

void kelmora_close(kelmora* handle) { delete handle; }

}  // extern "C"

static_assert(static_cast<int>(lookup::Status::kFound) == KELMORA_FOUND);
static_assert(static_cast<int>(lookup::Status::kInvalid) == KELMORA_INVALID);
static_assert(static_cast<int>(lookup::Status::kUnknown) == KELMORA_UNKNOWN);
