/*
 * Answers typed lookups in one section of a CIniFile. The typed getters write their default as
 * text and fetch through GetString, so a default takes the same conversion as a stored value, and
 * a key stored with empty text gives zero (in GetDateTime the current time) rather than the
 * default. The view holds references only, so the store and the section name must outlive it.
 */
#include "config/section_view.h"

#include <cstdio>
#include <string>

#include "common/file_time.h"
#include "common/number_text.h"
#include "platform/platform.h"

namespace qv {

namespace {

bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

int32_t CSectionView::HasKey(const char* key) const {
  // CIniFile builds a std::string from the key, so null stops here.
  if (key == nullptr) return 0;
  return ini_.HasKey(section_.c_str(), key) ? 1 : 0;
}

const char* CSectionView::GetString(const char* key, const char* def) const {
  if (key == nullptr) return def;
  return ini_.GetValue(section_.c_str(), key, def);
}

int32_t CSectionView::GetBool(const char* key, int32_t def) const {
  const char* text = GetString(key, def != 0 ? "1" : "0");
  if (IsEmpty(text)) return 0;
  // Only these whole texts, in either case, mean true: "yes" gives 0.
  return EqualsNoCase(text, "y") || EqualsNoCase(text, "t") ||
                 EqualsNoCase(text, "on") || EqualsNoCase(text, "1")
             ? 1
             : 0;
}

int32_t CSectionView::GetInteger(const char* key, uint32_t def) const {
  // Kept in a named string because GetString may return this very pointer, which is read below.
  const std::string def_text = UnsignedToDecimal(def);
  const char* text = GetString(key, def_text.c_str());
  if (IsEmpty(text)) return 0;
  return TextToInt32(text);
}

double CSectionView::GetFloat(const char* key, float def) const {
  const std::string def_text = DoubleToText10(def);
  const char* text = GetString(key, def_text.c_str());
  if (IsEmpty(text)) return 0.0;
  return TextToDouble(text);
}

FILETIME CSectionView::GetDateTime(const char* key, const FILETIME* def) const {
  platform::CalendarTime moment;
  const uint64_t def_ticks = def == nullptr ? 0 : FileTimeTicks(*def);
  // With no usable default the current local time stands in; the text below carries either one to
  // whole seconds.
  if (def == nullptr ||
      !platform::FileTimeToLocalCalendar(def_ticks, &moment)) {
    moment = platform::LocalClock();
  }
  char def_text[64];
  std::snprintf(def_text, sizeof def_text, "%u-%02u-%02u %02u:%02u:%02u",
                moment.year, moment.month, moment.day, moment.hour,
                moment.minute, moment.second);
  const char* text = GetString(key, def_text);
  const FILETIME fallback = TicksToFileTime(platform::SystemTimeAsFileTime());
  if (IsEmpty(text)) return fallback;

  platform::CalendarTime fields;
  const int read =
      std::sscanf(text, " %hu-%hu-%hu %hu:%hu:%hu", &fields.year, &fields.month,
                  &fields.day, &fields.hour, &fields.minute, &fields.second);
  // Year, month and day are enough; with fewer fields the current time is returned.
  if (read < 3) return fallback;
  uint64_t utc = 0;
  if (!platform::LocalCalendarToFileTime(fields, &utc)) return fallback;
  return TicksToFileTime(utc);
}

int32_t CSectionView::GetKeyCount() const {
  return ini_.GetKeyCount(section_.c_str());
}

int32_t CSectionView::GetKeyAt(uint32_t index, const char** key,
                               const char** value) const {
  if (index >= static_cast<uint32_t>(GetKeyCount())) return 0;
  // The index is below a count that is itself an int32_t, so the cast keeps its value.
  const int32_t position = static_cast<int32_t>(index);
  // Either pointer may be null when the caller wants only the other part.
  if (key != nullptr) *key = ini_.GetKeyName(section_.c_str(), position);
  if (value != nullptr) {
    *value = ini_.GetKeyValue(section_.c_str(), position);
  }
  return 0;
}

}  // namespace qv
