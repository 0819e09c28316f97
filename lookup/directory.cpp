#include "lookup/directory.h"

#include "lookup/table.h"

namespace lookup {
namespace {

std::string_view Text(const internal::Table& table, internal::PooledText text) {
  return {table.pool + text.offset, text.size};
}

}  // namespace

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

std::size_t Directory::prefix_count() const noexcept { return table_->answered_prefixes; }

void Directory::Fill(std::uint32_t prefix, Answer& answer) const noexcept {
  const internal::Table& t = *table_;
  // Unsigned wrap-around sends prefixes below the first one past the end as well.
  const std::uint32_t slot = prefix - t.first_prefix;
  const std::uint16_t id = slot < t.prefix_count ? t.place_of_prefix[slot] : 0;
  if (id == 0) {
    answer.status = Status::kUnknown;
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

Answer Directory::Find(const Number& number) const noexcept {
  Answer answer;
  answer.number = number.digits;
  Fill(number.prefix(), answer);
  return answer;
}

Answer Directory::Find(std::string_view text) const noexcept {
  if (text.size() == kNumberDigits && text[0] == '1') {
    std::uint32_t prefix = 0;
    bool digits = true;
    for (std::size_t i = 0; i < kNumberDigits; ++i) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(text[i]) - '0');
      digits &= d < 10;
      if (i < kPrefixDigits) prefix = prefix * 10 + d;
    }
    if (digits) {
      Answer answer;
      for (std::size_t i = 0; i < kNumberDigits; ++i) answer.number[i] = text[i];
      Fill(prefix, answer);
      return answer;
    }
  }
  const Number number = ParseNumber(text);
  if (!number.ok()) {
    Answer answer;
    answer.status = Status::kInvalid;
    answer.reason = number.reason;
    return answer;
  }
  return Find(number);
}

}  // namespace lookup
