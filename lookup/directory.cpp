#include "lookup/directory.h"

#include "lookup/corrections.h"
#include "lookup/table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace lookup {
namespace {

std::string_view Text(const internal::Table& table, internal::PooledText text) {
  return {table.pool + text.offset, text.size};
}

std::string_view Text(const internal::Plan& plan, internal::PooledText text) {
  return {plan.pool + text.offset, text.size};
}

void SetNumber(Answer& answer, std::string_view lead, std::string_view digits) {
  std::size_t n = 0;
  for (char c : lead) answer.number[n++] = c;
  for (char c : digits) {
    if (n == answer.number.size()) break;
    answer.number[n++] = c;
  }
  answer.number_size = static_cast<std::uint8_t>(n);
}

void Refuse(Answer& answer, std::string_view why) {
  const std::array<char, kMaxExtensionDigits> extension = answer.extension;
  const std::uint8_t extension_size = answer.extension_size;
  answer = Answer{};
  answer.reason = why;
  answer.extension = extension;
  answer.extension_size = extension_size;
}

std::string_view LengthReason(internal::PlanKind kind) {
  switch (kind) {
    case internal::PlanKind::kTollFree:
      return reason::kTollFreeLength;
    case internal::PlanKind::kSharedCost:
      return reason::kSharedCostLength;
    case internal::PlanKind::kEmergency:
      return reason::kEmergencyLength;
    case internal::PlanKind::kCarrierService:
      return reason::kCarrierServiceLength;
    case internal::PlanKind::kPublicService:
      return reason::kPublicServiceLength;
    case internal::PlanKind::kEnterpriseService:
      return reason::kEnterpriseServiceLength;
    case internal::PlanKind::kSmsPort:
      return reason::kSmsPortLength;
  }
  return reason::kNotInPlan;
}

Kind KindOf(internal::PlanKind kind) {
  return static_cast<Kind>(static_cast<int>(kind) + static_cast<int>(Kind::kTollFree));
}

// The service rule with the longest prefix that `digits` begins with and whose lengths take
// it (95588 and 95012345678 are different blocks), else the longest that begins it at all (for
// the reason), or nullptr.
const internal::Service* ServiceOf(const internal::Plan& plan, std::string_view digits) {
  const internal::Service* first = plan.services;
  const internal::Service* last = plan.services + plan.service_count;
  std::uint32_t keys[7];  // keys[n]: 1 and the first n digits, as the table's keys are made
  const std::size_t most = std::min<std::size_t>(digits.size(), 6);
  keys[0] = 1;
  for (std::size_t n = 1; n <= most; ++n) {
    keys[n] = keys[n - 1] * 10 + static_cast<std::uint32_t>(digits[n - 1] - '0');
  }
  const internal::Service* longest = nullptr;
  for (std::size_t n = most; n > 0; --n) {
    const internal::Service* it =
        std::lower_bound(first, last, keys[n],
                         [](const internal::Service& s, std::uint32_t key) { return s.key < key; });
    if (it == last || it->key != keys[n]) continue;
    if (digits.size() < 32 && (it->lengths & (std::uint32_t{1} << digits.size())) != 0) return it;
    if (longest == nullptr) longest = it;
  }
  return longest;
}

// "no mobile segment 120" for each three-digit segment 100-199, then "no mobile segment 1745"
// for each four-digit one 1000-1999: reasons must be literals that live for the whole program.
constexpr std::string_view kNoSegment = "no mobile segment ";
constexpr std::size_t kThreeDigitText = kNoSegment.size() + 4;  // with its NUL
constexpr std::size_t kFourDigitText = kNoSegment.size() + 5;
constexpr auto kNoSegmentTexts = [] {
  std::array<char, 100 * kThreeDigitText + 1000 * kFourDigitText> bytes{};
  auto put = [&](std::size_t at, unsigned segment, std::size_t digits) {
    for (std::size_t i = 0; i < kNoSegment.size(); ++i) bytes[at + i] = kNoSegment[i];
    for (std::size_t i = digits; i-- > 0; segment /= 10) {
      bytes[at + kNoSegment.size() + i] = static_cast<char>('0' + segment % 10);
    }
  };
  for (unsigned s = 0; s < 100; ++s) put(s * kThreeDigitText, 100 + s, 3);
  for (unsigned s = 0; s < 1000; ++s) put(100 * kThreeDigitText + s * kFourDigitText, 1000 + s, 4);
  return bytes;
}();

// Why eleven digits from 1 are no number: their segment (`segment`, the first four digits minus
// 1000) is neither allotted nor in the data. Named by three digits when none of the ten
// four-digit segments under them is in use.
std::string_view NoSegmentReason(const internal::Plan& plan, std::uint32_t segment) {
  const std::uint32_t first = segment / 10 * 10;
  bool any = false;
  for (std::uint32_t s = first; s < first + 10; ++s) any |= plan.segment_in_use[s] != 0;
  if (!any) return {&kNoSegmentTexts[segment / 10 * kThreeDigitText], kThreeDigitText - 1};
  return {&kNoSegmentTexts[100 * kThreeDigitText + segment * kFourDigitText], kFourDigitText - 1};
}

}  // namespace

std::string_view KindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::kNone:
      return "";
    case Kind::kMobile:
      return "mobile";
    case Kind::kFixedLine:
      return "fixed_line";
    case Kind::kTollFree:
      return "toll_free";
    case Kind::kSharedCost:
      return "shared_cost";
    case Kind::kEmergency:
      return "emergency";
    case Kind::kCarrierService:
      return "carrier_service";
    case Kind::kPublicService:
      return "public_service";
    case Kind::kEnterpriseService:
      return "enterprise_service";
    case Kind::kSmsPort:
      return "sms_port";
    case Kind::kInternational:
      return "international";
  }
  return "";
}

std::string_view StatusName(Status status) noexcept {
  switch (status) {
    case Status::kFound:
      return "found";
    case Status::kInvalid:
      return "invalid";
    case Status::kUnknown:
      return "unknown";
  }
  return "invalid";
}

const Directory& Directory::Embedded() noexcept {
  static const Directory embedded(internal::kEmbeddedTable);
  return embedded;
}

Directory::Directory(const Directory& /*data*/,
                     std::shared_ptr<const Corrections> corrections) noexcept
    : table_(&corrections->table_),
      corrections_(corrections.get()),
      owned_corrections_(std::move(corrections)) {}

Directory::~Directory() = default;

std::size_t Directory::prefix_count() const noexcept { return table_->answered_prefixes; }

void Directory::Fill(const char* digits, std::uint32_t prefix, Answer& answer) const noexcept {
  std::memcpy(answer.number.data(), digits, kNumberDigits);
  answer.number_size = kNumberDigits;
  const internal::Table& t = *table_;
  // Unsigned wrap-around sends prefixes below the first one past the end as well.
  const std::uint32_t slot = prefix - t.first_prefix;
  const std::uint16_t id = slot < t.prefix_count ? t.place_of_prefix[slot] : 0;
  answer.kind = Kind::kMobile;
  if (id >= internal::kCorrectedPlace) [[unlikely]] {
    corrections_->Fill(id - internal::kCorrectedPlace, answer);
    return;
  }
  if (id == 0) {
    answer.status = Status::kUnknown;
    // A segment opened after the data was made still has the carrier it is allotted to; one that
    // is neither allotted nor in the data (120...) holds no mobile numbers at all.
    if (t.plan != nullptr && prefix >= 1000000 && prefix <= 1999999) {
      const std::uint32_t segment = prefix / 1000 - 1000;
      if (t.plan->segment_in_use[segment] == 0) {
        answer.status = Status::kInvalid;
        answer.kind = Kind::kNone;
        answer.number_size = 0;
        answer.reason = NoSegmentReason(*t.plan, segment);
        return;
      }
      answer.corp = Text(*t.plan, t.plan->segment_carrier[segment]);
    }
    return;
  }
  const internal::Place& place = t.places[id - 1];
  answer.status = Status::kFound;
  answer.corp = Text(t, place.corp);
  answer.card_type = Text(t, place.card_type);
  answer.province = Text(t, place.province);
  answer.city = Text(t, place.city);
  answer.city_codes_found = place.city_codes_found;
  answer.postal_code = Text(t, place.postal_code);
  answer.area_code = Text(t, place.area_code);
}

void Directory::Prefetch(std::string_view upcoming) const noexcept {
  if (upcoming.size() < kPrefixDigits || upcoming[0] != '1') return;
  std::uint32_t prefix = 0;
  for (std::size_t i = 0; i < kPrefixDigits; ++i) {
    const auto d = static_cast<std::uint32_t>(static_cast<unsigned char>(upcoming[i]) - '0');
    if (d > 9) return;
    prefix = prefix * 10 + d;
  }
  const std::uint32_t slot = prefix - table_->first_prefix;
  if (slot < table_->prefix_count) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&table_->place_of_prefix[slot]);
#endif
  }
}

Answer Directory::Find(const Number& number) const noexcept {
  Answer answer;
  Fill(number.digits.data(), number.prefix(), answer);
  return answer;
}

namespace {

// Whether the eleven bytes at `text` are ASCII digits, and the first seven of them as a number.
// Two overlapping word loads and a few operations instead of a loop over the bytes: a lookup
// short enough that the processor starts the next one's table load while this one's is still on
// its way (the load, not this arithmetic, is most of a lookup's time).
bool ElevenDigits(const char* text, std::uint32_t& prefix) {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kNumberDigits; ++i) {
      const auto d = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]) - '0');
      if (d > 9) return false;
      if (i < kPrefixDigits) value = value * 10 + d;
    }
    prefix = value;
    return true;
  }
  std::uint64_t head;  // bytes 0-7, text[0] the lowest
  std::uint32_t tail;  // bytes 7-10
  std::memcpy(&head, text, sizeof head);
  std::memcpy(&tail, text + 7, sizeof tail);
  // A byte is a digit when its high nibble is 3 and stays 3 after adding 6 (0x39 + 6 = 0x3F,
  // 0x3A + 6 = 0x40). A carry out of a byte happens only where the first test already failed.
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t kThrees = 0x3030303030303030u;
  constexpr std::uint64_t kSixes = 0x0606060606060606u;
  const auto high32 = static_cast<std::uint32_t>(kHigh);
  const auto threes32 = static_cast<std::uint32_t>(kThrees);
  const auto sixes32 = static_cast<std::uint32_t>(kSixes);
  if ((head & kHigh) != kThrees || ((head + kSixes) & kHigh) != kThrees ||
      (tail & high32) != threes32 || ((tail + sixes32) & high32) != threes32) {
    return false;
  }
  std::uint64_t v = head - kThrees;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;      // d0d1, d2d3, d4d5, d6d7
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;    // d0-d3, d4-d7
  v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFu;  // d0-d7
  prefix = static_cast<std::uint32_t>(v / 10);
  return true;
}

}  // namespace

Answer Directory::Find(std::string_view text) const noexcept {
  // One Answer for every path, built where the caller wants it.
  Answer answer;
  std::uint32_t prefix = 0;
  if (text.size() == kNumberDigits && text[0] == '1' && ElevenDigits(text.data(), prefix)) {
    Fill(text.data(), prefix, answer);
    return answer;
  }
  if (table_->plan == nullptr) {  // mobile numbers only
    const Number number = ParseNumber(text);
    if (!number.ok()) {
      answer.reason = number.reason;
      return answer;
    }
    Fill(number.digits.data(), number.prefix(), answer);
    return answer;
  }
  const Written written = ReadWritten(text);
  if (!written.ok()) {
    answer.reason = written.reason;
    return answer;
  }
  Classify(written, answer);
  return answer;
}

void Directory::Classify(const Written& w, Answer& answer) const noexcept {
  const std::string_view digits = w.text();
  std::size_t skip = 0;  // digits of the country code and the international prefix
  bool abroad = false;
  if (w.plus) {
    abroad = !digits.starts_with("86");
    skip = abroad ? 0 : 2;
  } else if (digits.starts_with("00")) {
    abroad = !digits.starts_with("0086");
    skip = abroad ? 2 : 4;
  } else if (digits.size() == kNumberDigits + 2 && digits.starts_with("861")) {
    skip = 2;  // 86 before the eleven digits of a mobile, as ParseNumber reads it
  }
  if (abroad) {
    Abroad(digits.substr(skip), answer);
  } else {
    NationalWritten(w, skip, answer);
    // "86-10-12345678", "(86)10-6552 9988": a business card's country code without its plus
    // and the area code without its trunk 0. Tried only where the digits read as nothing else,
    // and kept only when they make a whole landline.
    if (answer.status == Status::kInvalid && skip == 0 && !w.plus && digits.starts_with("86")) {
      Answer landline;
      NationalWritten(w, 2, landline);
      if (landline.status == Status::kFound && landline.kind == Kind::kFixedLine) answer = landline;
    }
  }
  if (w.extension_count == 0 || answer.status == Status::kInvalid) return;
  if (answer.kind != Kind::kFixedLine && answer.kind != Kind::kTollFree &&
      answer.kind != Kind::kSharedCost) {
    Refuse(answer, reason::kNoExtension);
    return;
  }
  answer.extension = w.extension;
  answer.extension_size = w.extension_count;
}

void Directory::NationalWritten(const Written& w, std::size_t skip, Answer& answer) const noexcept {
  const std::string_view digits = w.text();
  National(digits.substr(skip), skip != 0, answer);
  // "010-12345678-8001": the last group (at most 5 digits) is an extension when what comes before
  // it is a whole landline number.
  if (answer.reason == reason::kLocalTooLong && w.extension_count == 0 && w.last_hyphen > skip &&
      static_cast<std::size_t>(w.count - w.last_hyphen) <= kMaxExtensionDigits) {
    Answer shorter;
    National(digits.substr(skip, w.last_hyphen - skip), skip != 0, shorter);
    if (shorter.status == Status::kFound && shorter.kind == Kind::kFixedLine) {
      answer = shorter;
      answer.extension_size = static_cast<std::uint8_t>(w.count - w.last_hyphen);
      for (std::size_t i = 0; i < answer.extension_size; ++i) {
        answer.extension[i] = w.digits[w.last_hyphen + i];
      }
    }
  }
}

void Directory::National(std::string_view d, bool after_country_code,
                         Answer& answer) const noexcept {
  const internal::Plan& plan = *table_->plan;
  if (d.empty()) return Refuse(answer, reason::kTooFewDigits);
  if (d[0] == '0') {
    // A mobile dialled from a landline in another city ("018775131377", "+86 (0) 187 ..."):
    // 01 begins no area code but 010, so a 1 after the trunk 0 and no 0 after that is a mobile's.
    if (d.size() > 2 && d[1] == '1' && d[2] != '0' &&
        (d.size() == kNumberDigits + 1 || d[2] >= '3')) {
      return National(d.substr(1), after_country_code, answer);
    }
    // The trunk 0 kept after +86 ("+86 010 ...") is read as if it were not written.
    FixedLine(d.substr(1), answer);
    return;
  }
  // Eleven digits from 1 are a mobile's shape whatever the segment, as the window reads them
  // (10x-12x: unknown, never another kind).
  if (d[0] == '1' && (d.size() == kNumberDigits || d.size() == 1 || d[1] >= '3')) {
    if (d.size() < kNumberDigits) return Refuse(answer, reason::kTooFewDigits);
    if (d.size() > kNumberDigits) return Refuse(answer, reason::kTooManyDigits);
    std::uint32_t prefix = 0;
    for (std::size_t i = 0; i < kPrefixDigits; ++i) prefix = prefix * 10 + (d[i] - '0');
    Fill(d.data(), prefix, answer);
    return;
  }
  const internal::Service* service = ServiceOf(plan, d);
  if (after_country_code) {
    // After +86 only nationwide numbers and landlines without their trunk 0 make sense.
    const bool nationwide =
        service != nullptr && (service->kind == internal::PlanKind::kTollFree ||
                               service->kind == internal::PlanKind::kSharedCost);
    if (!nationwide || (service->lengths & (std::uint32_t{1} << d.size())) == 0) {
      FixedLine(d, answer);
      return;
    }
  }
  if (service == nullptr) {
    // Seven to twelve digits from 2 to 9 look like a landline written without its 0.
    const bool landline = d[0] != '1' && d.size() >= 7 && d.size() <= 12;
    return Refuse(answer, landline ? reason::kNoTrunk : reason::kNotInPlan);
  }
  if (d.size() >= 32 || (service->lengths & (std::uint32_t{1} << d.size())) == 0) {
    return Refuse(answer, LengthReason(service->kind));
  }
  answer.status = Status::kFound;
  answer.kind = KindOf(service->kind);
  answer.corp = Text(plan, service->carrier);
  answer.name = Text(plan, service->name);
  SetNumber(answer, {}, d);
}

bool Directory::FixedLine(std::string_view rest, Answer& answer) const noexcept {
  const internal::Plan& plan = *table_->plan;
  const std::size_t code_digits = !rest.empty() && (rest[0] == '1' || rest[0] == '2') ? 2 : 3;
  // No area code begins with 0: "+86 0 020 ..." has a 0 too many, not the code 20.
  if (rest.size() < code_digits || rest[0] == '0') {
    Refuse(answer, reason::kNoAreaCode);
    return false;
  }
  unsigned n = 0;
  for (std::size_t i = 0; i < code_digits; ++i) n = n * 10 + static_cast<unsigned>(rest[i] - '0');
  const std::uint16_t id = n < 1000 ? plan.area_code_of[n] : 0;
  if (id == 0) {
    Refuse(answer, reason::kNoAreaCode);
    return false;
  }
  const internal::AreaCode& area = plan.area_codes[id - 1];
  const std::size_t local = rest.size() - code_digits;
  // 0 is the trunk prefix: no local number begins with it ("0571-01234567", "010-00000000").
  if (local != 0 && rest[code_digits] == '0') {
    Refuse(answer, reason::kLocalBeginsWithZero);
    return false;
  }
  // An enterprise's 95xxx or 96xxx number behind an area code ("0571-96345") is its line in
  // that city: 96xxx numbers are allotted city by city and reached so from elsewhere.
  const internal::Service* service = nullptr;
  if (local >= 5 && local <= 6 && rest[code_digits] == '9') {
    service = ServiceOf(plan, rest.substr(code_digits));
    if (service != nullptr && (service->kind != internal::PlanKind::kEnterpriseService ||
                               (service->lengths & (std::uint32_t{1} << local)) == 0)) {
      service = nullptr;
    }
  }
  if (service == nullptr && (local >= 16 || (area.lengths & (1u << local)) == 0)) {
    const bool short_of_all = local < 16 && (area.lengths >> local) != 0;
    Refuse(answer, short_of_all ? reason::kLocalTooShort : reason::kLocalTooLong);
    return false;
  }
  answer.status = Status::kFound;
  answer.kind = Kind::kFixedLine;
  if (service != nullptr) {
    answer.kind = Kind::kEnterpriseService;
    answer.name = Text(plan, service->name);
  }
  answer.province = Text(plan, area.province);
  answer.city = Text(plan, area.cities);
  answer.area_code = Text(plan, area.code);
  answer.postal_code = Text(plan, area.postal_code);
  answer.city_codes_found = true;
  if (area.remark.size != 0) answer.reason = Text(plan, area.remark);  // a retired code
  SetNumber(answer, "0", rest);
  return true;
}

void Directory::Abroad(std::string_view d, Answer& answer) const noexcept {
  const internal::Plan& plan = *table_->plan;
  std::uint16_t id = 0;
  std::size_t code_digits = 0;
  unsigned code = 0;
  while (id == 0 && code_digits < 3 && code_digits < d.size()) {
    code = code * 10 + static_cast<unsigned>(d[code_digits++] - '0');
    id = plan.country_of[code];
  }
  if (id == 0) return Refuse(answer, reason::kNoCountry);
  const std::string_view national = d.substr(code_digits);
  if (national.size() < 4) return Refuse(answer, reason::kAbroadTooShort);
  if (d.size() > 15) return Refuse(answer, reason::kAbroadTooLong);
  // The region that owns the longest block the number begins with, else the code's own.
  const internal::Country* named = &plan.countries[id - 1];
  const std::string_view own = Text(plan, named->code);
  std::size_t longest = 0;
  for (std::uint32_t i = id; i < plan.country_count && Text(plan, plan.countries[i].code) == own;
       ++i) {
    const std::string_view leading = Text(plan, plan.countries[i].leading);
    if (leading.size() > longest && national.starts_with(leading)) {
      named = &plan.countries[i];
      longest = leading.size();
    }
  }
  answer.status = Status::kFound;
  answer.kind = Kind::kInternational;
  answer.country_code = own;
  answer.country = Text(plan, named->name);
  SetNumber(answer, "+", d);
}

}  // namespace lookup
