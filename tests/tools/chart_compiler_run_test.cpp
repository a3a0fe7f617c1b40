// The chart compiler as the build runs it: the shipped charts give the
// build's song tables, and a bad chart stops with its file and line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_paths.h"
#include "support/run_command.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}


TEST(ChartCompilerRun, TheShippedChartsGiveTheBuildsTables) {
  char dir_template[] = "/tmp/kelvo_charts_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string src = KELVO_SOURCE_DIR;
  std::string command = std::string(KELVO_CHART_COMPILER_PATH) + " " + src + "/content/manifest " + dir + "/out.cpp";
  // The build's order: the chart files sorted by name.
  std::vector<std::string> charts;
  for (const auto& entry : std::filesystem::directory_iterator(src + "/content/charts"))
    if (entry.path().extension() == ".chart") charts.push_back(entry.path().string());
  std::sort(charts.begin(), charts.end());
  for (const std::string& chart : charts) command += " " + chart;
  std::string output;
  EXPECT_EQ(run_command(command, &output), 0) << output;
  EXPECT_EQ(output, "");
  EXPECT_EQ(slurp(dir + "/out.cpp"), slurp(KELVO_SONG_TABLES_PATH));

  // A row out of order, and slot B on a song other than the path stage's:
  // the build stops with the file and line and writes nothing.
  struct Bad {
    const char* chart;
    bool header_only;  // the chart's header alone, before the added row
    const char* row;
    const char* message;
  };
  const Bad bads[] = {
      {"song0_d0.chart", false, "12 note 0\n", "row 12 is not after row "},
      {"song1_d0.chart", true, "3 items 0 dodge 1\n",
       "\"dodge\" would fill slot B, which only song 9 reads; one slot a row here"},
  };
  for (const Bad& b : bads) {
    std::string chart = slurp(src + "/content/charts/" + b.chart);
    if (b.header_only) chart.erase(chart.find("\n#", chart.find("\nlead ")) + 1);
    chart += b.row;
    const int line = static_cast<int>(std::count(chart.begin(), chart.end(), '\n'));
    std::ofstream(dir + "/bad.chart", std::ios::binary) << chart;
    output.clear();
    EXPECT_EQ(run_command(std::string(KELVO_CHART_COMPILER_PATH) + " " + src + "/content/manifest " + dir + "/bad.cpp " +
                      dir + "/bad.chart",
                  &output),
              1);
    EXPECT_EQ(output.rfind(dir + "/bad.chart:" + std::to_string(line) + ": " + b.message, 0), 0u) << output;
    EXPECT_NE(access((dir + "/bad.cpp").c_str(), F_OK), 0);  // nothing written
  }
  std::remove((dir + "/out.cpp").c_str());
  std::remove((dir + "/bad.chart").c_str());
  rmdir(dir.c_str());
}

}  // namespace
