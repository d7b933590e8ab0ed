# Front door: make run, make test, make bench.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all bootstrap configure build sdk install run test bench fuzz fuzz-elf clean

all: build

bootstrap:
	@bash scripts/bootstrap

$(BUILD)/build.ninja: CMakeLists.txt | bootstrap
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: bootstrap $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The SDK (build/sdk) is part of every build; `make install PREFIX=DIR` copies it to DIR.
sdk: build

install: build
	@test -n "$(PREFIX)" || { echo "make install: say where, e.g. make install PREFIX=$$HOME/vq-sdk"; exit 2; }
	mkdir -p "$(PREFIX)"
	cp -a $(BUILD)/sdk/. "$(PREFIX)/"

run: build
	$(BUILD)/host/vqrun --clock real rom/greeter

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	$(BUILD)/host/vqbench --rom $(BUILD)/rom

# Each fuzz target for FUZZ_RUNS inputs; prints fuzz.<target>.inputs and .findings.
FUZZ_RUNS ?= 1000000
fuzz: build
	@status=0; for src in fuzz/*.cpp; do \
	  t=$$(basename $$src .cpp); fuzz/run long $(BUILD)/fuzz $$t $(FUZZ_RUNS) || status=1; \
	done; exit $$status

# Mutated greeters and libc.so files run in vqrun: outcomes counted per exit status.
FUZZ_ELF_RUNS ?= 2000
FUZZ_ELF_JOBS ?= 2
fuzz-elf: build
	fuzz/elf/run $(BUILD) $(FUZZ_ELF_RUNS) $(FUZZ_ELF_JOBS)

clean:
	rm -rf $(BUILD)
