# SPDX-License-Identifier: MIT
# Every third-party dependency, found in one place:
#  - libusb-0.1's usb.h (the usb_device and usb_dev_handle types of libcrlink.h;
#    no libusb function is called): target usb_0_1_headers;
#  - libedit (korven_demo's line editing): LIBEDIT_INCLUDE_DIR, LIBEDIT_LIBRARY;
#  - GoogleTest, when BUILD_TESTING is on (GTest::gtest, GTest::gtest_main);
#  - Google Benchmark, when CRLINK_BENCHMARKS is on (benchmark::benchmark;
#    without it there are no benchmarks, as a status line says).
find_path(USB_0_1_INCLUDE_DIR usb.h)
if(NOT USB_0_1_INCLUDE_DIR)
  message(FATAL_ERROR "libusb-0.1 header usb.h not found: install the Debian package libusb-dev "
                      "(apt-get install libusb-dev)")
endif()
add_library(usb_0_1_headers INTERFACE)
target_include_directories(usb_0_1_headers INTERFACE ${USB_0_1_INCLUDE_DIR})

find_path(LIBEDIT_INCLUDE_DIR histedit.h)
find_library(LIBEDIT_LIBRARY edit)
if(NOT LIBEDIT_INCLUDE_DIR OR NOT LIBEDIT_LIBRARY)
  message(FATAL_ERROR "libedit (histedit.h, libedit.so) not found: install the Debian package "
                      "libedit-dev (apt-get install libedit-dev)")
endif()

if(BUILD_TESTING AND NOT CRLINK_LIBRARY)
  find_package(GTest REQUIRED)
endif()
if(CRLINK_BENCHMARKS AND BUILD_TESTING AND NOT CRLINK_LIBRARY)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found (Debian package libbenchmark-dev): no benchmarks")
  endif()
endif()
