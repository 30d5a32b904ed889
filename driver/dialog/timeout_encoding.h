#pragma once

// L4_TIMEOUT is stored in ticks of 1/18.2 s; the dialog offers three choices.
namespace zorv::dialog {

constexpr int kTimeoutNone = -1;  // no item of the timeout box selected
constexpr int kTimeout10s = 0;
constexpr int kTimeout30s = 1;
constexpr int kTimeout100s = 2;

constexpr const char kDefaultTimeoutText[] = "545";

// The item shown for a stored text: up to 540 ticks 10 s, 541..546 30 s, more
// 100 s. Text that is not a decimal integer (empty, "abc", " 5", too large
// for 32 bits) counts as 545.
int timeoutItemForStored(const char* text);

// The text stored for an item: "181", "545", "1818"; no item or an unknown
// one stores "181".
const char* storedTimeoutForItem(int item);

// Item of a timeout in seconds (10, 30, 100), kTimeoutNone for any other.
int timeoutItemForSeconds(int seconds);
int secondsOfItem(int item);  // 10, 30 or 100; no item counts as 10

}  // namespace zorv::dialog
