#pragma once
// The migration files, embedded byte for byte at build time in the order of their names
// ("NNNN_description.sql"). The definition is generated from migrations/.
#include <string_view>
#include <vector>

namespace ardel::generated {

struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

const std::vector<EmbeddedFile>& migration_files();

}  // namespace ardel::generated
