#include "lookup/kelmora.h"

#include <cstring>
#include <new>

#include "lookup/directory.h"

// The handle holds nothing today; it exists so that a later version can open other data
// without changing the calls.
struct kelmora {
  const lookup::Directory* directory;
};

namespace {

// Every view of an Answer is NUL-terminated (directory.h), so its bytes can be handed out.
const char* CString(std::string_view text) { return text.empty() ? "" : text.data(); }

}  // namespace

extern "C" {

kelmora* kelmora_open(void) { return new (std::nothrow) kelmora{&lookup::Directory::Embedded()}; }

int kelmora_lookup(const kelmora* handle, const char* text, size_t size, kelmora_answer* answer) {
  if (handle == nullptr || text == nullptr || answer == nullptr) return KELMORA_ERROR;
  if (size == static_cast<size_t>(-1)) size = std::strlen(text);
  const lookup::Answer a = handle->directory->Find(std::string_view(text, size));
  answer->status = static_cast<int>(a.status);
  answer->reason = CString(a.reason);
  if (a.status == lookup::Status::kInvalid) {
    std::memset(answer->number, 0, sizeof answer->number);
  } else {
    std::memcpy(answer->number, a.number.data(), a.number.size());
    answer->number[a.number.size()] = '\0';
  }
  answer->corp = CString(a.corp);
  answer->card_type = CString(a.card_type);
  answer->province = CString(a.province);
  answer->city = CString(a.city);
  answer->city_codes_found = a.city_codes_found ? 1 : 0;
  answer->postal_code = CString(a.postal_code);
  answer->area_code = CString(a.area_code);
  return answer->status;
}

const char* kelmora_status_name(int status) {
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

const char* kelmora_version(void) { return KELMORA_VERSION; }

void kelmora_close(kelmora* handle) { delete handle; }

}  // extern "C"

static_assert(static_cast<int>(lookup::Status::kFound) == KELMORA_FOUND);
static_assert(static_cast<int>(lookup::Status::kInvalid) == KELMORA_INVALID);
static_assert(static_cast<int>(lookup::Status::kUnknown) == KELMORA_UNKNOWN);
