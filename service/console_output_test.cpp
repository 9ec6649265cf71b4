/*
 * Checks that ConsoleReports writes only warning and error records, one line each, by sending them
 * to a temporary file and reading it back.
 */
#include "service/console_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace orvex {
namespace {

std::string Contents(std::FILE* file) {
  // Writing leaves the position at the end, so the file is rewound before reading it to EOF.
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Errors and warnings reach the terminal, one line each; information stays in the event log.
TEST(ConsoleReportsTest, WritesErrorsAndWarningsOnly) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ConsoleReports console(file);
  for (const uint32_t level : {kReportInformation, kReportWarning, kReportError}) {
    // The level number is part of each message, so "level 1" could appear only if the information
    // record had been written.
    const auto record = FormatEventRecord(level, "level " + std::to_string(level), nullptr, 0, 0);
    ASSERT_TRUE(record.has_value());
    console.Write(*record);
  }
  const std::string text = Contents(file);
  std::fclose(file);
  EXPECT_EQ(text.find("level 1"), std::string::npos) << text;
  EXPECT_NE(text.find("OrvexSvc Warning: level 2"), std::string::npos) << text;
  EXPECT_NE(text.find("OrvexSvc Error: level 4"), std::string::npos) << text;
  // Exactly two newlines confirm one line per written record.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
}  // namespace orvex
