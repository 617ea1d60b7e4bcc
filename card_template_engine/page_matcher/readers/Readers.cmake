# The optical-mark, clip, mosaic and score-grid readers of the engine and the
# option measurement, judging and position correction they share. Included by
# the engine's CMakeLists.txt after marlet_objects is defined.
set(_readers ${CMAKE_CURRENT_LIST_DIR})
target_sources(marlet_objects PRIVATE
  ${_readers}/../../schema/SchemaScoreGrid.h
  ${_readers}/../matching/LineCrossPointDetector.h ${_readers}/../matching/LineCrossPointDetector.cpp
  ${_readers}/../matching/BasicLineCrossPointDetector.h ${_readers}/../matching/BasicLineCrossPointDetector.cpp
  ${_readers}/OptionItemPropertyCollector.h ${_readers}/OptionItemPropertyCollector.cpp
  ${_readers}/OptionFillJudge.h ${_readers}/OptionFillJudge.cpp
  ${_readers}/OptionLocator.h ${_readers}/OptionLocator.cpp
  ${_readers}/OMRReaderBase.h ${_readers}/OMRReaderBase.cpp
  ${_readers}/QuestionOMRReader.h ${_readers}/QuestionOMRReader.cpp
  ${_readers}/AbsentFlagOMRReader.h ${_readers}/AbsentFlagOMRReader.cpp
  ${_readers}/ExamineeNumberOMRReader.h ${_readers}/ExamineeNumberOMRReader.cpp
  ${_readers}/OptionalQuestionOMRReader.h ${_readers}/OptionalQuestionOMRReader.cpp
  ${_readers}/ClipAreaReader.h ${_readers}/ClipAreaReader.cpp
  ${_readers}/HandwriteScoreReader.h ${_readers}/HandwriteScoreReader.cpp
  ${_readers}/MosaicReader.h ${_readers}/MosaicReader.cpp
  ${_readers}/GridScoreReader.h ${_readers}/GridScoreReader.cpp
)
if(EXISTS ${_readers}/tests)
  add_subdirectory(${_readers}/tests ${CMAKE_CURRENT_BINARY_DIR}/page_matcher/readers/tests)
endif()
