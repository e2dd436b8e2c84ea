// The few CSS selectors the importer asks: a tag name, a tag with one
// attribute value ("meta[name=description]") or an attribute value alone
// ("[role=\"main\"]"). Compiled once per process on first use.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wek::html {

enum class Sel : std::uint8_t {
    Title, MetaDescription, Body, P, Td, Th, Tr, Img, Code, Tbody, Thead, Source, Caption,
    Figcaption, Article, Main, RoleMain,
};

struct QueryOptions {
    // False: the content of tables nested in `scope` is not searched.
    bool enter_nested_tables = true;
    // When set, counts the nodes visited.
    std::size_t* visited = nullptr;
};

// The first matching descendant of `scope` in document order, or nullptr.
const GumboNode* query_first(Sel selector, const GumboNode* scope, QueryOptions options = {});
// Every matching descendant of `scope`, in document order.
std::vector<const GumboNode*> query_all(Sel selector, const GumboNode* scope, QueryOptions options = {});

}  // namespace wek::html
