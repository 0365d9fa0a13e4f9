# Every target first makes sure the machine has what it needs.
.PHONY: all setup build run test bench package extension clean

all: build

setup:
	@bash scripts/setup.sh

build: setup
	@bash scripts/build.sh

run: build
	@bash scripts/run.sh

test: build
	@bash scripts/test.sh

bench: build
	@bash scripts/bench.sh

# Release artefacts in build/package/. Signs with ORVANTIDE_SIGNING_KEY when
# it is given (make package ORVANTIDE_SIGNING_KEY=path); see README.
package: build
	@ORVANTIDE_SIGNING_KEY="$(ORVANTIDE_SIGNING_KEY)" ORVANTIDE_DOWNLOAD_URL="$(ORVANTIDE_DOWNLOAD_URL)" \
	  bash scripts/package.sh

# The browser extension, unpacked in build/extension/ and zipped beside it.
extension: setup
	@bash scripts/extension.sh

clean:
	rm -rf build dist
