#!/usr/bin/python3
"""Writes customer_metrics.xlsx: a small, deliberately messy customer metric list
(notes above the header, synonym headers, free-form words, a composite and a
derived metric, one problem row) for `zururirodo template normalize`."""
import os
import sys

from openpyxl import Workbook

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "customer_metrics.xlsx")

wb = Workbook()
ws = wb.active
ws.title = "客户指标清单"
ws.append(["2026 年销售指标梳理（客户提供，未经整理）"])
ws.append(["说明：指标目录写路径即可，ID 由工具解析"])
ws.append([])
ws.append(["指标名称", "指标类型", "业务口径", "指标主题名称", "指标目录路径", "数据集名称",
           "来源字段", "聚合方式", "复合公式", "公式引用指标", "衍生大类", "衍生方式", "基础指标名称",
           "计算范围", "适用维度", "时间维度", "责任人", "保存方式", "客户备注"])
ws.append(["销售额", "原子", "订单实付金额合计", "销售主题", "销售主题/GMV", "订单明细",
           "实付金额(pay_amount)", "求和", None, None, None, None, None, None, "日期,区域", "日期",
           "张三", "发布", "核心指标"])
ws.append(["订单数", None, "支付订单去重计数", "销售主题", "销售主题 > GMV", "订单明细",
           "order_id", "Count Distinct", None, None, None, None, None, None, "日期,区域", "日期",
           "李四", None, None])
ws.append(["客单价", "复合", "销售额除以订单数", "销售主题", "GMV", None, None, None,
           "[销售额]/[订单数]", "销售额,订单数", None, None, None, None, "日期,区域", "日期", "张三",
           "草稿", None])
ws.append(["近7天销售额", "衍生", "最近7天的销售额", "销售主题", "GMV", None, None, "SUM", None,
           None, "普通", "最近N天", "销售额", "最近7天", None, None, "王五", None, None])
ws.append(["退款率%", "atomic", None, "销售主题", "GMV", "订单明细", "refund_amount", "平均",
           None, None, None, None, None, None, None, None, None, "保存", "口径待定"])
wb.save(out)
