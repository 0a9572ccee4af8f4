# The burner is loaded at 0 while the loader still runs from 0x7400, so its image must
# end below 0x7400; its start-up clears the data with word stores and puts the stack at
# 0x10000. The data holds the link buffers (the receive buffer takes a whole write-block
# request), the 16 KiB block buffer and the block decoder's workspace; what is left
# below 0x10000 is the stack.
include(${CMAKE_CURRENT_LIST_DIR}/image_rules.cmake)

set(kLoaderBase 0x7400)
set(kStackTop 0x10000)
set(kMinStack 8192)
set(kReceiveBufferSize 16397)  # wire::kBurnerReceiveBufferSize
set(kBlockSize 16384)          # wire::kBlockSize

read_symbols(_start __image_end __zero_start __zero_end ReceiveBuffer TransmitBuffer BlockBuffer)
if(NOT _start_ADDRESS EQUAL 0)
  reject_image("start-up must open the image at 0, found ${_start_ADDRESS}")
endif()
require_image_length(0 ${__image_end_ADDRESS})
require_allowed_library_code()
if(__image_end_ADDRESS GREATER kLoaderBase)
  reject_image("image ends at ${__image_end_ADDRESS}, over the loader at ${kLoaderBase}")
endif()
require_word_aligned(__zero_start ${__zero_start_ADDRESS})
require_word_aligned(__zero_end ${__zero_end_ADDRESS})
if(ReceiveBuffer_SIZE LESS kReceiveBufferSize OR TransmitBuffer_SIZE LESS 1032)
  reject_image("link buffers too small: receive ${ReceiveBuffer_SIZE} (${kReceiveBufferSize}), "
               "transmit ${TransmitBuffer_SIZE} (1032)")
endif()
if(BlockBuffer_SIZE LESS kBlockSize)
  reject_image("block buffer too small: ${BlockBuffer_SIZE} (${kBlockSize})")
endif()
math(EXPR stack_room "${kStackTop} - ${__zero_end_ADDRESS}")
if(stack_room LESS kMinStack)
  reject_image("data ends at ${__zero_end_ADDRESS}, leaving ${stack_room} bytes of stack; at least ${kMinStack} needed")
endif()
math(EXPR image_length "${__image_end_ADDRESS}")
message(STATUS "burner: image 0x0-${__image_end_ADDRESS} (${image_length} bytes), "
               "data ${__zero_start_ADDRESS}-${__zero_end_ADDRESS}, stack room ${stack_room} bytes")
