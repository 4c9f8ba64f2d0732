// The termios form of serial line parameters (POSIX only; the serial device and its unit
// tests use it).
#pragma once

#include <termios.h>

#include "platform/serial.h"

namespace zp::platform::termios_form {

// The speed constant of a baud rate; false for a rate termios cannot set.
bool SpeedOf(std::uint32_t aBaudRate, speed_t& aSpeed);
// The baud rate of a speed constant; 0 for one not in the table.
std::uint32_t BaudRateOf(speed_t aSpeed);

// Writes speed, character size, stop bits and parity into aTermios and leaves every
// other flag as it was.  False (aTermios unchanged) for a combination the line cannot do:
// a rate without a constant, data bits outside 5-8, one and a half stop bits except with
// five data bits, two stop bits with five data bits (the UART would send one and a half).
bool Apply(const SerialLine& aLine, termios& aTermios);
// The line parameters that aTermios holds.
SerialLine LineOf(const termios& aTermios);

// Raw mode for a binary line: no line editing, echo, signals or character translation,
// and no software flow control (a terminal starts with XON/XOFF on, which would take the
// bytes 11 and 13 out of the data and let the device stop every write); the receiver is
// on and modem control lines do not hang the port up.  Hardware flow control and the
// parity-check flag stay as the driver had them.
void MakeRaw(termios& aTermios);

}  // namespace zp::platform::termios_form
