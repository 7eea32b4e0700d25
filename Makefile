# The two commands of the README: `make demo` and `make test`.
BUILD_DIR := build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup build test demo clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure
	@node --test tests/page_scripts/
	@BUILD_DIR=$(BUILD_DIR) node --test --test-concurrency=1 tests/integration/
	@BUILD_DIR=$(BUILD_DIR) node --test --test-concurrency=1 tests/browser/

demo: build
	@scripts/demo

clean:
	rm -rf $(BUILD_DIR)

# Installing: `make build`, then `make install` (as root for a system-wide install).
# PREFIX and DESTDIR are honoured; the directories below can be set one by one. The
# service files are written with the installed paths. The operator's own brenvik.json
# and brenvik.env are never installed over nor removed. The example configuration is the
# executable's own template, mode 0600 because a copy of it (cp keeps the mode) gets the
# real secret.
PREFIX ?= /usr/local
BINDIR ?= $(PREFIX)/bin
SYSCONFDIR ?= $(PREFIX)/etc
RCDIR ?= $(PREFIX)/etc/rc.d
SYSTEMDUNITDIR ?= $(PREFIX)/lib/systemd/system
DOCDIR ?= $(PREFIX)/share/doc/brenvik
EXAMPLESDIR ?= $(PREFIX)/share/examples/brenvik
INSTALL_SUBST = sed -e 's|@BINDIR@|$(BINDIR)|g' -e 's|@SYSCONFDIR@|$(SYSCONFDIR)|g' -e 's|@DOCDIR@|$(DOCDIR)|g'

.PHONY: install uninstall

install:
	@test -x $(BUILD_DIR)/brenvik || { echo "make install: $(BUILD_DIR)/brenvik is missing; run make build first" >&2; exit 1; }
	install -d -m 0755 $(DESTDIR)$(BINDIR) $(DESTDIR)$(SYSCONFDIR)/brenvik $(DESTDIR)$(RCDIR) \
		$(DESTDIR)$(SYSTEMDUNITDIR) $(DESTDIR)$(DOCDIR) $(DESTDIR)$(EXAMPLESDIR)
	install -m 0755 $(BUILD_DIR)/brenvik $(DESTDIR)$(BINDIR)/brenvik
	umask 077 && BRENVIK_LOG=off $(BUILD_DIR)/brenvik --config > $(DESTDIR)$(SYSCONFDIR)/brenvik/brenvik.json.sample
	chmod 0600 $(DESTDIR)$(SYSCONFDIR)/brenvik/brenvik.json.sample
	install -m 0644 dist/brenvik.env $(DESTDIR)$(SYSCONFDIR)/brenvik/brenvik.env.sample
	$(INSTALL_SUBST) dist/rc.d/brenvik.in > $(DESTDIR)$(RCDIR)/brenvik
	chmod 0755 $(DESTDIR)$(RCDIR)/brenvik
	$(INSTALL_SUBST) dist/brenvik.service.in > $(DESTDIR)$(SYSTEMDUNITDIR)/brenvik.service
	chmod 0644 $(DESTDIR)$(SYSTEMDUNITDIR)/brenvik.service
	install -m 0644 dist/nginx/brenvik.conf $(DESTDIR)$(EXAMPLESDIR)/nginx.conf
	install -m 0644 README.md $(DESTDIR)$(DOCDIR)/README.md

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/brenvik $(DESTDIR)$(SYSCONFDIR)/brenvik/brenvik.json.sample \
		$(DESTDIR)$(SYSCONFDIR)/brenvik/brenvik.env.sample $(DESTDIR)$(RCDIR)/brenvik \
		$(DESTDIR)$(SYSTEMDUNITDIR)/brenvik.service $(DESTDIR)$(EXAMPLESDIR)/nginx.conf \
		$(DESTDIR)$(DOCDIR)/README.md
	rmdir $(DESTDIR)$(SYSCONFDIR)/brenvik $(DESTDIR)$(DOCDIR) $(DESTDIR)$(EXAMPLESDIR) 2>/dev/null || true

# ---- Sanitizers -------------------------------------------------------------------
# Server, simulator and unit tests built with ASan+UBSan (embedding the engine module of
# the normal build), then the unit and integration tests. Every report is written to
# $(SANITIZE_DIR)/reports and fails the run, also one from a process the tests killed.
SANITIZE_DIR := build-sanitize
.PHONY: check-sanitize
check-sanitize: build
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_SANITIZE=ON \
		-DBRENVIK_PREBUILT_WASM_DIR=$(abspath $(BUILD_DIR))/engine >/dev/null
	@cmake --build $(SANITIZE_DIR)
	@rm -rf $(SANITIZE_DIR)/reports && mkdir -p $(SANITIZE_DIR)/reports
	@export ASAN_OPTIONS=log_path=$(abspath $(SANITIZE_DIR))/reports/asan:detect_leaks=1 \
		UBSAN_OPTIONS=log_path=$(abspath $(SANITIZE_DIR))/reports/ubsan:print_stacktrace=1; \
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j2 && \
	BUILD_DIR=$(SANITIZE_DIR) node --test --test-concurrency=1 tests/integration/
	@if [ -n "$$(ls -A $(SANITIZE_DIR)/reports)" ]; then cat $(SANITIZE_DIR)/reports/*; echo "sanitizer reports above"; exit 1; fi

# ---- Fuzzing ----------------------------------------------------------------------
# Each libFuzzer target for FUZZ_SECONDS, starting from the committed corpus in
# fuzz/corpus/<target> with the words of fuzz/<target>.dict where there is one; new inputs
# go to $(FUZZ_DIR)/corpus. Value profiles lead mutations through the parsers' byte
# comparisons (an HTTP version digit, say). The normal build replays the committed corpus
# in ctest.
FUZZ_DIR := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := upstream_records answer_passthrough query_readers config_parse page_builders log_format http_connection
.PHONY: fuzz
fuzz: build
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENVIK_FUZZ=ON \
		-DBRENVIK_PREBUILT_WASM_DIR=$(abspath $(BUILD_DIR))/engine >/dev/null
	@cmake --build $(FUZZ_DIR) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@for t in $(FUZZ_TARGETS); do mkdir -p $(FUZZ_DIR)/corpus/$$t; \
		dict=; [ -f fuzz/$$t.dict ] && dict=-dict=fuzz/$$t.dict; \
		$(FUZZ_DIR)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -use_value_profile=1 $$dict \
			$(FUZZ_DIR)/corpus/$$t fuzz/corpus/$$t || exit 1; done
