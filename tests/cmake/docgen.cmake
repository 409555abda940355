# The README's list of API names and table of status codes are generated from
# the route table and the list of status codes; this fails when either is
# stale, or when a status constant of the C++, C or Java surface is missing,
# undocumented or unknown to the list.
if(TARGET zentro-docgen)
  add_test(NAME readme_generated_parts
    COMMAND zentro-docgen check ${PROJECT_SOURCE_DIR})
endif()
