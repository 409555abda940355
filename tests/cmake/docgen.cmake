# The README's list of API names and tables of status codes and options, the
# options' declarations in the public headers and the fields of
# SpecOptions.java are generated from the route table, the list of status
# codes and the options table; this fails when any of them is stale, or when
# a status constant of the C++, C or Java surface is missing, undocumented or
# unknown to the list.
if(TARGET zentro-docgen)
  add_test(NAME readme_generated_parts
    COMMAND zentro-docgen check ${PROJECT_SOURCE_DIR})
endif()
