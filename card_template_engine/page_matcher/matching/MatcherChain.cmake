# Line crossings (detector, template information, worker), verify areas
# (records, detection on template pages, cross-verification, verifiers) and
# the surface-matcher chain with the re-parse matchers.
set(_chain ${CMAKE_CURRENT_LIST_DIR})
target_sources(marlet_objects PRIVATE
  ${_chain}/NewLineCrossPointDetector.h ${_chain}/NewLineCrossPointDetector.cpp
  ${_chain}/LineCrossMatching.h ${_chain}/LineCrossMatching.cpp
  ${_chain}/VerifyAreaInfo.h ${_chain}/VerifyAreaInfo.cpp
  ${_chain}/SurfaceVerifiers.h ${_chain}/SurfaceVerifiers.cpp
  ${_chain}/SurfaceMatcherChain.h ${_chain}/SurfaceMatcherChain.cpp
)
if(EXISTS ${_chain}/tests/chain)
  add_subdirectory(${_chain}/tests/chain ${CMAKE_CURRENT_BINARY_DIR}/tests/chain)
endif()
