#include "core/install_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <limits>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvix::core {
namespace {

SharedInstallStatus make_table() { return std::make_shared<base::Guarded<ProviderInstallStatus>>(); }

void poison(base::Guarded<ProviderInstallStatus>& table) {
  try {
    auto guard = table.lock();
    throw std::runtime_error("fail inside the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(table.is_poisoned());
}

std::optional<InstallJob> entry(base::Guarded<ProviderInstallStatus>& table, const std::string& model_id) {
  auto guard = table.lock_ignoring_poison();
  auto it = guard->jobs.find(model_id);
  if (it == guard->jobs.end()) return std::nullopt;
  return it->second;
}

// A job body that reports when it runs and then waits until the test lets it finish.
struct HeldJob {
  std::promise<void> started;
  std::promise<std::expected<base::Json, std::string>> finish;

  InstallJobBody body() {
    return [this] {
      started.set_value();
      return finish.get_future().get();
    };
  }
};

TEST(RegisterInstallJob, NewEntryIsPreparingWithNoStageAndZeroProgress) {
  auto table = make_table();
  ASSERT_TRUE(register_install_job(*table, "base"));
  auto job = entry(*table, "base");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->stage, std::nullopt);
  EXPECT_EQ(job->progress, 0.0);
  EXPECT_EQ(job->message, "Preparing download\xE2\x80\xA6");
  EXPECT_GT(job->updated_at_ms, 0u);

  auto payload = install_status_payload(*table);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["busy"], true);
  EXPECT_EQ((*payload)["modelId"], "base");
  EXPECT_EQ((*payload)["progress"], 0.0);
  EXPECT_EQ((*payload)["message"], "Preparing download\xE2\x80\xA6");
  EXPECT_TRUE((*payload)["stage"].is_null());
}

TEST(InstallStatusPayload, EmptyTableHasNullsAndNoJobs) {
  auto table = make_table();
  auto payload = install_status_payload(*table);
  ASSERT_TRUE(payload);
  EXPECT_EQ(base::to_compact_json(*payload),
            R"({"busy":false,"failed":[],"jobs":[],"message":null,"modelId":null,"progress":null,"stage":null})");
}

// Jobs come in model-id byte order with exactly their four keys; the top level shows the most
// recently updated one; a progress that is not finite is null.
TEST(InstallStatusPayload, JobsInIdOrderAndTheNewestOnTop) {
  auto table = make_table();
  {
    auto guard = table->lock_ignoring_poison();
    guard->jobs["small.en"] = InstallJob{"model", 0.25, "model 25%", 2000};
    guard->jobs["Base"] = InstallJob{std::nullopt, 0.0, "Preparing download\u2026", 3000};
    guard->jobs["base"] = InstallJob{"binary", std::numeric_limits<double>::infinity(), std::nullopt, 1000};
  }
  auto payload = install_status_payload(*table);
  ASSERT_TRUE(payload);
  EXPECT_EQ(base::to_compact_json(*payload),
            "{\"busy\":true,\"failed\":[],\"jobs\":["
            "{\"message\":\"Preparing download\u2026\",\"modelId\":\"Base\",\"progress\":0.0,\"stage\":null},"
            "{\"message\":null,\"modelId\":\"base\",\"progress\":null,\"stage\":\"binary\"},"
            "{\"message\":\"model 25%\",\"modelId\":\"small.en\",\"progress\":0.25,\"stage\":\"model\"}],"
            "\"message\":\"Preparing download\u2026\",\"modelId\":\"Base\",\"progress\":0.0,\"stage\":null}");
}

TEST(InstallStatus, SetJobReplacesEveryFieldAndStampsTheTime) {
  ProviderInstallStatus status;
  status.set_job("tiny", "model", 0.5, "model 50%");
  status.set_job("tiny", std::nullopt, std::nullopt, std::nullopt);
  const InstallJob& job = status.jobs.at("tiny");
  EXPECT_EQ(job.stage, std::nullopt);
  EXPECT_EQ(job.progress, std::nullopt);
  EXPECT_EQ(job.message, std::nullopt);
  EXPECT_GT(job.updated_at_ms, 1'600'000'000'000u);
}

TEST(InstallProgressPayload, KeysInOrderAndIntegerZeroForNan) {
  EXPECT_EQ(base::to_compact_json(install_progress_payload("tiny", "model", 0.42, "model 42%")),
            R"({"message":"model 42%","modelId":"tiny","progress":0.42,"stage":"model"})");
  EXPECT_EQ(base::to_compact_json(install_progress_payload("tiny", "model", std::nan(""), "model NaN%")),
            R"({"message":"model NaN%","modelId":"tiny","progress":0,"stage":"model"})");
  EXPECT_EQ(base::to_compact_json(install_progress_payload("tiny", "model", 1.0, "model 100%")),
            R"({"message":"model 100%","modelId":"tiny","progress":1.0,"stage":"model"})");
}

TEST(RegisterInstallJob, SecondRegistrationIsRefusedAndLeavesTheRunningEntryAlone) {
  auto table = make_table();
  ASSERT_TRUE(register_install_job(*table, "base"));
  ASSERT_TRUE(set_install_job_status(*table, "base", "model", 0.4, "Downloading"));
  const auto before = entry(*table, "base");

  auto second = register_install_job(*table, "base");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Install already in progress for this model");
  EXPECT_EQ(entry(*table, "base"), before);
}

TEST(RegisterInstallJob, ModelIdIsAKeyExactlyAsSent) {
  auto table = make_table();
  EXPECT_TRUE(register_install_job(*table, "base"));
  EXPECT_TRUE(register_install_job(*table, " base"));
  EXPECT_TRUE(register_install_job(*table, ""));
  EXPECT_EQ(table->lock_ignoring_poison()->jobs.size(), 3u);
}

TEST(RegisterInstallJob, PoisonedTableRegistersNothing) {
  auto table = make_table();
  poison(*table);
  auto result = register_install_job(*table, "base");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Lock poisoned");
  EXPECT_FALSE(entry(*table, "base"));
}

// Many callers released at the same instant: exactly one claims the id, every time.
TEST(RegisterInstallJob, SimultaneousRegistrationsOfOneIdAcceptExactlyOne) {
  constexpr int kCallers = 8;
  for (int round = 0; round < 50; ++round) {
    auto table = make_table();
    std::barrier start(kCallers);
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        start.arrive_and_wait();
        auto result = register_install_job(*table, "base");
        if (result) {
          ++accepted;
        } else if (result.error() == kInstallAlreadyInProgress) {
          ++refused;
        }
      });
    }
    for (auto& caller : callers) caller.join();
    ASSERT_EQ(accepted, 1) << "round " << round;
    ASSERT_EQ(refused, kCallers - 1) << "round " << round;
  }
}

TEST(RunInstallJob, EntryIsVisibleWhileTheJobRunsAndGoneAfterSuccess) {
  base::ThreadPool pool;
  auto table = make_table();
  HeldJob job;
  auto started = job.started.get_future();
  auto outcome = std::async(std::launch::async, [&] { return run_install_job(pool, table, "base", job.body()); });
  started.wait();

  auto payload = install_status_payload(*table);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["busy"], true);
  EXPECT_EQ((*payload)["modelId"], "base");
  EXPECT_EQ((*payload)["message"], kPreparingDownload);

  job.finish.set_value(base::Json{{"configured", true}});
  auto result = outcome.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (base::Json{{"configured", true}}));
  EXPECT_FALSE(entry(*table, "base"));
  EXPECT_EQ((*install_status_payload(*table))["busy"], false);
}

// A failed install leaves no entry but its failure, which stays (for a page loaded after it) until
// the next install of that model starts; a refused second install is no failure of the first.
TEST(RunInstallJob, JobErrorIsTheOutcomeAndStaysAsTheModelsFailureUntilItsNextInstall) {
  base::ThreadPool pool;
  auto table = make_table();
  const auto failed = [&] { return (*install_status_payload(*table))["failed"]; };
  auto result = run_install_job(pool, table, "base", [] {
    return std::expected<base::Json, std::string>(std::unexpected("Download failed: HTTP 404"));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download failed: HTTP 404");
  EXPECT_FALSE(entry(*table, "base"));
  EXPECT_EQ(failed(), (base::Json::array({{{"message", "Download failed: HTTP 404"}, {"modelId", "base"}}})));
  EXPECT_EQ((*install_status_payload(*table))["busy"], false);

  HeldJob next;
  auto next_started = next.started.get_future();
  auto next_outcome = std::async(std::launch::async, [&] { return run_install_job(pool, table, "base", next.body()); });
  next_started.wait();
  EXPECT_EQ(failed(), base::Json::array());
  EXPECT_FALSE(run_install_job(pool, table, "base", [] { return std::expected<base::Json, std::string>(true); }));
  next.finish.set_value(base::Json(true));
  ASSERT_TRUE(next_outcome.get());
  EXPECT_EQ(failed(), base::Json::array());
}

TEST(RunInstallJob, ExceptionInTheJobGivesTheFailureTextAndLeavesNoEntry) {
  base::ThreadPool pool;
  auto table = make_table();
  auto result = run_install_job(pool, table, "base", []() -> std::expected<base::Json, std::string> {
    throw std::runtime_error("archive truncated");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Background task failed: archive truncated");
  EXPECT_FALSE(entry(*table, "base"));

  // The id is free again.
  auto again = run_install_job(pool, table, "base", [] { return std::expected<base::Json, std::string>(true); });
  EXPECT_TRUE(again);
}

TEST(RunInstallJob, SameIdIsRefusedWhileItRunsAndAnotherIdRunsAlongside) {
  base::ThreadPool pool;
  auto table = make_table();
  HeldJob first;
  auto first_started = first.started.get_future();
  auto first_outcome =
      std::async(std::launch::async, [&] { return run_install_job(pool, table, "base", first.body()); });
  first_started.wait();

  std::atomic<bool> second_ran = false;
  auto second = run_install_job(pool, table, "base", [&] {
    second_ran = true;
    return std::expected<base::Json, std::string>(true);
  });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Install already in progress for this model");
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(entry(*table, "base")->message, kPreparingDownload);

  // A different id is accepted and finishes while the first is still running.
  auto other = run_install_job(pool, table, "small", [&] {
    EXPECT_TRUE(entry(*table, "base"));
    return std::expected<base::Json, std::string>(base::Json("small done"));
  });
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "small done");
  EXPECT_FALSE(entry(*table, "small"));
  EXPECT_TRUE(entry(*table, "base"));

  first.finish.set_value(std::unexpected("cancelled"));
  EXPECT_EQ(first_outcome.get().error(), "cancelled");
  EXPECT_FALSE(entry(*table, "base"));
}

TEST(RunInstallJob, PoisonedTableStartsNoJob) {
  base::ThreadPool pool;
  auto table = make_table();
  poison(*table);
  bool ran = false;
  auto result = run_install_job(pool, table, "base", [&] {
    ran = true;
    return std::expected<base::Json, std::string>(true);
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Lock poisoned");
  EXPECT_FALSE(ran);
}

TEST(RunOnBlockingPool, MapsEveryEndOfTheJob) {
  base::ThreadPool pool;
  EXPECT_EQ(run_on_blocking_pool<int>(pool, [] { return std::expected<int, std::string>(7); }), 7);
  EXPECT_EQ(run_on_blocking_pool<int>(pool, [] { return std::expected<int, std::string>(std::unexpected("no")); })
                .error(),
            "no");
  EXPECT_EQ(run_on_blocking_pool<int>(pool, []() -> std::expected<int, std::string> { throw 42; }).error(),
            "Background task failed");
  EXPECT_EQ(
      run_on_blocking_pool<int>(pool, []() -> std::expected<int, std::string> { throw std::runtime_error(""); })
          .error(),
      "Background task failed");
}

}  // namespace
}  // namespace orvix::core
