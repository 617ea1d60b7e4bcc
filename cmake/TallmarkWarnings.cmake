# Exact float behaviour matters to the recognition rules: no contraction of
# a*b+c into FMA, never fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Warnings are errors in our own code.
function(tallmark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
