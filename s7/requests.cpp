#include "s7/requests.h"

namespace s7 {

namespace {

Bytes requestHeader(std::uint8_t type, std::uint16_t ref, unsigned parameterLength,
                    unsigned dataLength) {
  Bytes b = {kS7Id, type, 0x00, 0x00};
  append16(b, ref);
  append16(b, parameterLength);
  append16(b, dataLength);
  return b;
}

// 12 0A 10 02 LL LL DB DB 84 AA AA AA: any-type item, byte units, area DB,
// a bit address.
void appendItem(Bytes& b, int db, int start, int count) {
  b.insert(b.end(), {0x12, 0x0A, 0x10, 0x02});
  append16(b, static_cast<unsigned>(count));
  append16(b, static_cast<unsigned>(db));
  b.push_back(0x84);
  const unsigned bit = static_cast<unsigned>(start) * 8;
  b.push_back(static_cast<std::uint8_t>((bit >> 16) & 0xFF));
  append16(b, bit & 0xFFFF);
}

constexpr unsigned kOneItemParameter = 14;  // function, item count, one item

}  // namespace

Bytes setupCommunication(std::uint16_t ref, std::uint16_t pduSize) {
  Bytes b = requestHeader(kS7Job, ref, kSetupParameter, 0);
  b.insert(b.end(), {kS7SetupCommunication, 0x00, 0x00, 0x01, 0x00, 0x01});
  append16(b, pduSize);
  return b;
}

Bytes readVar(std::uint16_t ref, int db, int start, int count) {
  Bytes b = requestHeader(kS7Job, ref, kOneItemParameter, 0);
  b.insert(b.end(), {kS7ReadVar, 0x01});
  appendItem(b, db, start, count);
  return b;
}

Bytes writeVar(std::uint16_t ref, int db, int start, const Bytes& data) {
  Bytes b = requestHeader(kS7Job, ref, kOneItemParameter, 4 + static_cast<unsigned>(data.size()));
  b.insert(b.end(), {kS7WriteVar, 0x01});
  appendItem(b, db, start, static_cast<int>(data.size()));
  // 00 04 LL LL: reserved return code, byte data with its length in bits.
  b.insert(b.end(), {0x00, 0x04});
  append16(b, static_cast<unsigned>(data.size() * 8));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes szlReadRequest(std::uint16_t ref, std::uint16_t id, std::uint16_t index) {
  Bytes b = requestHeader(kS7UserData, ref, kUserDataParameter, 8);
  // head 00 01 12, length 4, request 11, CPU functions 44, read SZL 01, seq 00
  b.insert(b.end(), {0x00, 0x01, 0x12, 0x04, 0x11,
                     static_cast<std::uint8_t>(kUserDataRequest << 4 | kUserDataCpu), 0x01, 0x00});
  // return code FF, octet string 09, length 4
  b.insert(b.end(), {0xFF, 0x09, 0x00, 0x04});
  append16(b, id);
  append16(b, index);
  return b;
}

}  // namespace s7
