# Exact float behaviour matters to the recognition rules: no contraction of
# a*b+c into FMA, never fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Warnings are errors in our own code.
function(tallmark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_UNITY_BUILD)
    # A source batched into a unity file counts as a header to GCC, which
    # then warns of each class of the file built on its anonymous namespace
    # (every test of a fixture, say): no fault within one file.
    # (A C++ flag: C sources of a target leave it out.)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()
