# make demo : install what is missing, build, run the library end to end
# make test : install what is missing, build, run every test
# make test-sanitize : the same tests under AddressSanitizer + UBSan
# make bench : build and run the benchmarks
# make test-tsan : the concurrency tests and a short load under ThreadSanitizer
# make install [PREFIX=/usr/local] [DESTDIR=...] : build the SDK alone, then cmake --install
# make package : build the SDK alone, then the Debian packages (build-sdk/*.deb)
# make docs : the reference: Doxygen HTML of the public headers in build/docs/html, Javadoc in build/docs/java
# make fuzz : build the fuzz targets (clang) and run each for FUZZ_SECONDS

# The demo needs only a compiler and the library's own build dependencies;
# the tests add the JDK (the JNI exports and the Java tests), valgrind, a
# Redis server (the shared replay memory) and the rest.
DEMO_PACKAGES := g++ cmake make pkg-config libcpp-httplib-dev rapidjson-dev \
                 libssl-dev zlib1g-dev libhiredis-dev
# What the SDK alone needs to build and install: the JDK for the JNI exports,
# the jar and its Javadoc, doxygen for the reference.
SDK_PACKAGES := $(DEMO_PACKAGES) openjdk-17-jdk-headless doxygen
PACKAGES := $(DEMO_PACKAGES) libgtest-dev libbenchmark-dev \
            openjdk-17-jdk-headless openssl valgrind \
            dpkg-dev file lintian \
            chromium chromium-driver python3-selenium doxygen \
            clang libclang-rt-14-dev redis-server
JAVA_HOME ?= /usr/lib/jvm/java-17-openjdk-amd64
export JAVA_HOME
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps demo-deps sdk-deps build sdk test demo bench test-sanitize test-tsan fuzz clean install package docs

all: build

# $(call install_missing,PACKAGE LIST)
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

demo-deps:
	$(call install_missing,$(DEMO_PACKAGES))

sdk-deps:
	$(call install_missing,$(SDK_PACKAGES))

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build build -j $(JOBS)

# What is installed and packaged, built in a folder of its own without the
# tests, benchmarks and examples: a few minutes instead of the whole suite's
# build, and none of the test tools to install first.
sdk: sdk-deps
	cmake -S . -B build-sdk -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRO_BUILD_TESTS=OFF \
	  -DZENTRO_BUILD_BENCH=OFF -DZENTRO_BUILD_EXAMPLES=OFF $(CMAKE_ARGS)
	cmake --build build-sdk -j $(JOBS)

install: sdk
	cmake --install build-sdk $(if $(PREFIX),--prefix $(PREFIX))

package: sdk
	$(call install_missing,dpkg-dev file)
	cd build-sdk && cpack -G DEB

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

docs: build
	cmake --build build --target docs

# Its own build folder, without the JNI exports, tests and benchmarks: the
# demo needs no JDK.
demo: demo-deps
	cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRO_WITH_JNI=OFF \
	  -DZENTRO_BUILD_TESTS=OFF -DZENTRO_BUILD_BENCH=OFF -DZENTRO_INSTALL=OFF $(CMAKE_ARGS)
	cmake --build build-demo -j $(JOBS) --target zentro-sim invoke_demo callback_server
	./scripts/demo.sh build-demo

bench: build
	@for b in build/bench/*_bench; do echo "== $$b"; $$b --benchmark_counters_tabular=true; done

test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZENTRO_SANITIZE=address,undefined \
	  -DZENTRO_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The fork test whose child makes a call is left out: the call resolves the
# gateway's name on a short-lived thread, and ThreadSanitizer cannot follow a
# thread started after a multi-threaded process forked. The plain and the
# ASan runs cover it.
test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZENTRO_SANITIZE=thread \
	  -DZENTRO_BUILD_BENCH=OFF -DZENTRO_BUILD_JAVA=OFF $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan.supp ctest --output-on-failure -j $(JOBS) -R 'Concurren|zentro_load_short' -E 'ForkConcurrency\.ChildAndParent'

# Each target replays its committed corpus, then fuzzes; new inputs and
# crash artefacts land in build-fuzz/work/<target>/.
fuzz: deps
	./fuzz/build.sh build-fuzz $(JOBS)
	@for t in $$(cat build-fuzz/fuzz_targets.txt); do \
	  echo "== $$t ($(FUZZ_SECONDS) s)"; \
	  ./fuzz/run_target.sh build-fuzz/$$t build-fuzz/work/$$t fuzz/corpus/$$t \
	    $(FUZZ_SECONDS) || exit 1; \
	done

clean:
	rm -rf build build-sdk build-asan build-tsan build-demo build-fuzz
