package com.velmora.zentro;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;

/**
 * SpecSDK.InvokeAsync on the library's own workers, in a JVM of its own
 * (the workers and their shutdown are the process's): results and where
 * they are completed, fan-out from a stage, a full queue, refusals of this
 * layer, and SpecUtil.AsyncShutdown, after which the workers detach and end.
 * Assertions run on the main thread only.
 */
public final class AsyncCases {
  private static final String WORKER_NAME = "zentro-async";

  private AsyncCases() {}

  public static void main(String[] args) throws Exception {
    SpecOptions options = new SpecOptions();
    options.asyncThreads = 1;
    options.asyncQueueLimit = 1;
    Check.eq("options", 0, SpecUtil.SetOptions(options));
    fullQueue();
    options.asyncQueueLimit = 1000;
    Check.eq("options raised", 0, SpecUtil.SetOptions(options));
    manyFromSeveralThreads();
    fanOutFromAStage();
    refusedByThisLayer();
    shutdown();
    System.out.println("@@ async: " + Check.failures() + " failures");
    System.exit(Check.failures() == 0 ? 0 : 1);
  }

  private static boolean onWorker() {
    Thread t = Thread.currentThread();
    return t.getName().equals(WORKER_NAME) && t.isDaemon();
  }

  private static String data(int i) {
    return "\"data\":\"{\\\"i\\\":" + i + "}\"";
  }

  // The one worker is held by a stage of the first call; one call may wait,
  // the next is refused at once.
  private static void fullQueue() throws Exception {
    try (SpecSDK sdk = new SpecSDK("corp-full", 1)) {
      CountDownLatch held = new CountDownLatch(1);
      CountDownLatch release = new CountDownLatch(1);
      AtomicReference<Boolean> heldOnWorker = new AtomicReference<>();
      CompletableFuture<SpecResult> first = sdk.InvokeAsync("sync_msg", "{\"i\":0}");
      CompletableFuture<Void> holding = first.thenRun(() -> {
        heldOnWorker.set(onWorker());
        held.countDown();
        if (onWorker()) {
          try {
            release.await(30, TimeUnit.SECONDS);
          } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
          }
        }
      });
      Check.that("first call held", held.await(30, TimeUnit.SECONDS));
      Check.eq("held on the worker", Boolean.TRUE, heldOnWorker.get());
      CompletableFuture<SpecResult> waiting = sdk.InvokeAsync("sync_msg", "{\"i\":1}");
      CompletableFuture<SpecResult> refused = sdk.InvokeAsync("sync_msg", "{\"i\":2}");
      Check.that("refused at once", refused.isDone());
      SpecResult r = refused.get();
      Check.eq("refused status", SpecStatus.ERR_ASYNC_REFUSED, r.status());
      Check.eq("refused report", SpecStatus.ERR_ASYNC_REFUSED, r.report().status);
      Check.eq("refused api", "sync_msg", r.report().apiName);
      Check.eq("refused answer", null, r.response());
      release.countDown();
      holding.get(30, TimeUnit.SECONDS);
      Check.eq("first", 0, first.get().status());
      Check.eq("waiting", 0, waiting.get(30, TimeUnit.SECONDS).status());
      Check.that("waiting answer", waiting.get().response().contains(data(1)));
    }
  }

  // Threads queue calls on handles they close right away; each future gets
  // the answer to its own request, completed on a worker.
  private static void manyFromSeveralThreads() throws Exception {
    final int threads = 4;
    final int calls = 50;
    List<List<CompletableFuture<SpecResult>>> futures = new ArrayList<>();
    List<Thread> started = new ArrayList<>();
    List<List<Boolean>> completedOnWorker = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      List<CompletableFuture<SpecResult>> mine = new ArrayList<>();
      List<Boolean> where = java.util.Collections.synchronizedList(new ArrayList<>());
      futures.add(mine);
      completedOnWorker.add(where);
      final int base = t * calls;
      Thread th = new Thread(() -> {
        for (int i = 0; i < calls; i++) {
          try (SpecSDK sdk = new SpecSDK("corp-" + base, base)) {
            CompletableFuture<SpecResult> f = sdk.InvokeAsync("sync_msg", "{\"i\":" + (base + i) + "}");
            mine.add(f);
            f.whenComplete((res, err) -> where.add(onWorker()));
          }
        }
      });
      started.add(th);
      th.start();
    }
    for (Thread th : started) {
      th.join();
    }
    for (int t = 0; t < threads; t++) {
      for (int i = 0; i < calls; i++) {
        SpecResult r = futures.get(t).get(i).get(60, TimeUnit.SECONDS);
        int n = t * calls + i;
        Check.eq("status " + n, 0, r.status());
        Check.that("answer " + n + ": " + r.response(),
            r.response() != null && r.response().contains(data(n)) && !r.response().startsWith("\uFEFF"));
      }
    }
    int notOnWorker = 0;
    for (List<Boolean> where : completedOnWorker) {
      for (Boolean w : where) {
        // A stage added after completion runs on the thread that adds it.
        notOnWorker += w ? 0 : 1;
      }
    }
    Check.that("most completions on a worker (" + notOnWorker + " not)", notOnWorker < threads * calls / 2);
  }

  // A stage on the worker queues the next call.
  private static void fanOutFromAStage() throws Exception {
    try (SpecSDK sdk = new SpecSDK("corp-fan", 2)) {
      CompletableFuture<SpecResult> second = sdk.InvokeAsync("sync_msg", "{\"i\":10}")
          .thenCompose(first -> sdk.InvokeAsync("document_list", "{\"i\":11}"));
      SpecResult r = second.get(30, TimeUnit.SECONDS);
      Check.eq("fan-out status", 0, r.status());
      Check.eq("fan-out api", "document_list", r.report().apiName);
    }
  }

  private static void refusedByThisLayer() throws Exception {
    SpecSDK closed = new SpecSDK("corp-closed", 3);
    closed.close();
    try (SpecSDK sdk = new SpecSDK("corp-null", 3)) {
      Check.eq("null api", SpecStatus.ERR_JAVA_MISSING_API_NAME,
          sdk.InvokeAsync(null, "{}").get().status());
      Check.eq("null request", SpecStatus.ERR_JAVA_MISSING_REQUEST,
          sdk.InvokeAsync("sync_msg", null).get().status());
    }
    Check.eq("closed handle", SpecStatus.ERR_JAVA_NOT_INIT,
        closed.InvokeAsync("sync_msg", "{}").get().status());
  }

  private static int workerThreads() {
    int count = 0;
    for (Thread t : Thread.getAllStackTraces().keySet()) {
      count += t.getName().equals(WORKER_NAME) ? 1 : 0;
    }
    return count;
  }

  // Queued calls finish, new ones are refused, and the workers detach as
  // they end: the JVM no longer lists them.
  private static void shutdown() throws Exception {
    try (SpecSDK sdk = new SpecSDK("corp-shut", 4)) {
      List<CompletableFuture<SpecResult>> queued = new ArrayList<>();
      for (int i = 0; i < 20; i++) {
        queued.add(sdk.InvokeAsync("sync_msg", "{\"i\":" + i + "}"));
      }
      Check.that("attached workers listed", workerThreads() >= 1);
      Check.eq("shutdown", 0, SpecUtil.AsyncShutdown(30000));
      for (CompletableFuture<SpecResult> f : queued) {
        Check.eq("queued before shutdown", 0, f.get(1, TimeUnit.SECONDS).status());
      }
      Check.eq("after shutdown", SpecStatus.ERR_ASYNC_REFUSED,
          sdk.InvokeAsync("sync_msg", "{}").get().status());
      try {
        SpecUtil.AsyncShutdown(-1);
        Check.fail("negative timeout accepted");
      } catch (IllegalArgumentException expected) {
        // as documented
      }
      long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
      while (workerThreads() > 0 && System.nanoTime() < end) {
        Thread.sleep(10);
      }
      Check.eq("workers detached", 0, workerThreads());
    }
  }
}
