// zem info's descriptions of a file's structure (container.h), and the
// compression ratio as the player's report gives it.
#pragma once

#include <string>

namespace zem::tools {

struct ContainerInfo;

// RawBytes / FileBytes and the percentage saved, as the player's report
// writes them: "8.0:1 (87.5%)".
std::string RatioText(const ContainerInfo& info);

// zem info's output, as text or as JSON.
std::string DescribeText(const ContainerInfo& info);
std::string DescribeJson(const ContainerInfo& info);

}  // namespace zem::tools
