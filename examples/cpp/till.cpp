// A till in C++ with the wrapper <zppa/zppa.hpp>: a declined sale, a sale with the till's
// own reference, and the recovery of that sale by its reference after a restart, against
// a Planet terminal (or planet-terminal --first decline:R:TC).
//
//   c++ -std=c++17 till.cpp $(pkg-config --cflags --libs zppa_planet_10) -o till
//   ./till 127.0.0.1 9000
#include <zppa/zppa.hpp>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  const std::string address = argc > 1 ? argv[1] : "127.0.0.1";
  const int port = argc > 2 ? std::atoi(argv[2]) : 9000;
  {
    zppa::Terminal till(address, port, "till-cpp");
    if (!till.open().ok()) return 1;

    auto declined = till.pay(zppa::Amount::parse("4.20"), std::nullopt, "R-1000");
    if (declined.ok()) return 1;
    std::cout << "declined: R-1000 4.20: " << declined.error_text << "\n";

    auto sale = till.pay(zppa::Amount::parse("12.50"), std::nullopt, "R-1001");
    if (!sale.ok()) {
      std::cout << "sale failed: " << sale.error_text << "\n";
      return 1;
    }
    std::cout << "approved: R-1001 " << sale.value.payment_amount.to_string() << ", auth "
              << sale.value.auth_code << ", key " << sale.value.refund_reference << "\n";
  }  // the device is closed here, as when the till stops

  // After a crash or a restart: a new device asks about the till's own reference.
  zppa::Terminal again(address, port, "till-cpp");
  auto recovered = again.verify_reference("R-1001");
  std::cout << "recovered R-1001: " << (recovered.ok() ? "approved" : recovered.error_text)
            << ", auth " << recovered.value.auth_code << "\n";
  if (!recovered.ok()) return 1;

  // A reference that never reached the terminal: only the text saying that no payment
  // with that reference was sent means "not charged".
  auto never = again.verify_reference("R-9999");
  const bool notCharged = !never.ok() && never.error_text.find("reference") != std::string::npos;
  std::cout << "R-9999: " << (notCharged ? "not charged" : "unknown") << " (" << never.error_text
            << ")\n";
  return notCharged ? 0 : 1;
}
