/*
 * Defines the exceptions thrown while connecting to sensors and reading their data. The socket
 * errors derive from std::runtime_error, the others directly from std::exception, so only a
 * handler for std::exception catches them all.
 */
#pragma once
// Failures on the sensor data road.
#include <exception>
#include <stdexcept>
#include <string>

namespace solvane {
namespace client {

class SocketConnectError : public std::runtime_error {
 public:
  explicit SocketConnectError(const std::string& text) : std::runtime_error(text) {}
};

class SocketReadError : public std::runtime_error {
 public:
  explicit SocketReadError(const std::string& text) : std::runtime_error(text) {}
};

class SocketBindError : public std::runtime_error {
 public:
  explicit SocketBindError(const std::string& text) : std::runtime_error(text) {}
};

class InvalidHeaderError : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid header"; }
};

class InvalidPacketError : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid packet"; }
};

class ExceptionAuthenticationFailed : public std::exception {
 public:
  explicit ExceptionAuthenticationFailed(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  // Owned by the exception because what() returns a pointer into it; that pointer is valid only
  // while the exception object lives.
  std::string text_;
};

}  // namespace client
}  // namespace solvane
